#pragma once

#include <string>
#include <vector>

class QIODevice;

namespace rfd {

// DirPro + "LOG" + separator + "Fornecedores Duplicados.txt".
std::string exportPath(const std::string& dirPro);

// The file's bytes: every entry in the ANSI code page followed by CR LF, the last one included.
// No byte-order mark; a character the code page lacks becomes its best fit or '?'.
std::string encodeList(const std::vector<std::string>& entries);

// Writes the list to `device`; throws std::runtime_error naming the device's error on failure.
void writeList(QIODevice& device, const std::vector<std::string>& entries);

// Replaces the file at `path` atomically. The folder must exist; failures throw
// std::runtime_error naming the path and the system's reason, and leave any previous file intact.
void saveList(const std::string& path, const std::vector<std::string>& entries);

// The same for any bytes (the review sheet).
void saveFile(const std::string& path, const std::string& bytes);

} // namespace rfd
