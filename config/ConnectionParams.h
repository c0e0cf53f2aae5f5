#pragma once

#include "db/AttachOptions.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rfd {

// The connection's parameter list: ordered "Name=Value" lines, as the attachment is made from.
// It holds the password, so it is never printed whole.
class ConnectionParams {
public:
    void clear() { lines_.clear(); }
    void add(std::string name, std::string value);

    // Value of the first line called `name` (case-insensitive); empty when there is none.
    std::string value(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

    // The database as the client library is asked to attach it: "Server/Port:Database" for a
    // server, or the database alone (local engine) when Server is empty.
    std::string attachmentName() const;

private:
    std::vector<std::pair<std::string, std::string>> lines_;
};

// The seven lines, in their fixed order: Database, User_Name, Password, Server, DriverID,
// Protocol, Port.
ConnectionParams makeConnectionParams(const std::string& sBase, const std::string& sServidor,
                                      const std::string& password);

// sDirBanco + "KELMORA.FDB", joined with nothing in between.
std::string databaseFileName(const std::string& sDirBanco);

// What the attachment is made from: the database's name as the client library is asked for it,
// in UTF-8, the user and password; with no server, the local engine alone.
AttachOptions attachOptions(const ConnectionParams& params);

// The database password setting: the ISC_PASSWORD environment variable (empty when unset).
std::string passwordSetting();

} // namespace rfd
