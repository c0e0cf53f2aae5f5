#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace rfd::app {

enum class MessageIcon { None, Error };

struct Message {
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::None;
};

// Every box of the program goes through showMessage, so tests can watch them. A hook, when set,
// receives the box instead of the user.
using MessageHook = std::function<void(const Message&)>;
void setMessageHook(MessageHook hook);

// A question goes to its own hook, which answers it in the user's place.
using QuestionHook = std::function<bool(const Message&)>;
void setQuestionHook(QuestionHook hook);

// The executable's file name cut at its first dot, every character after the first in lower case.
QString titleFromFileName(const QString& fileName);
QString applicationTitle();

// A full stop is appended when the text ends in a character that sorts above it.
QString withFullStop(const QString& text);

// The modal box: the text, one OK button, the application title as caption.
QMessageBox* createMessageBox(QWidget* parent, const Message& message);

// Shows the box and waits until it is closed.
void showMessage(QWidget* parent, const Message& message);

// Asks with "Sim" and "Não" ("Não" the default, as Esc gives); true for "Sim".
bool askQuestion(QWidget* parent, const QString& text);

// A message of the program: no icon.
void showInformation(QWidget* parent, const QString& text);

// Closes every box open on `window` or its windows, as "Não" would (a question so answered).
void closeBoxes(QWidget* window);

// An error that ended a handler: error icon, text with the full stop rule applied.
void showError(QWidget* parent, const QString& text);

} // namespace rfd::app
