#pragma once

#include <string>

// What a front end offers the redial cycle and the service connection: the main window, or a
// headless run standing in for it (its options for the fields, stderr for the message box).
// Implemented by MainWindow, HeadlessRun and test fakes.
class WindowServices
{
public:
    enum class Field { Text1, Text2, Text3 };
    enum class Icon { Error, Warning };

    virtual ~WindowServices() = default;

    virtual void SetStatus(const std::string &text) = 0;
    // Modal: returns when the user has dismissed the box.
    virtual void ShowMessage(const std::string &text, Icon icon) = 0;
    // Closes the window, which runs the close sequence and ends the program.
    virtual void CloseWindow() = 0;
    virtual std::string FieldText(Field field) = 0;
};
