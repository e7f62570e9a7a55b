#pragma once

#include "cycle_timer.h"
#include "telephony_link.h"
#include "window_services.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// Fakes of the window, the timer and the CTI control that write every call into one shared,
// ordered log, so a test can assert the exact interleaving of CTI calls, status texts,
// messages and timer arms.
using CallLog = std::vector<std::string>;

class RecordingLink : public TelephonyLink
{
public:
    explicit RecordingLink(CallLog &log)
        : log_(log)
    {
    }

    bool OpenService(std::int32_t mode) override
    {
        log_.push_back("OpenService " + std::to_string(mode));
        return openResult;
    }
    bool Login() override
    {
        log_.push_back("Login");
        return loginResult;
    }
    void MakeCall(const std::string &number) override { log_.push_back("MakeCall " + number); }
    void DropCall() override { log_.push_back("DropCall"); }
    std::int32_t CallState() override
    {
        log_.push_back("CallState");
        return callState;
    }
    void Logout() override { log_.push_back("Logout"); }
    void CloseService() override { log_.push_back("CloseService"); }

    bool openResult = true;
    bool loginResult = true;
    std::int32_t callState = 0;

private:
    CallLog &log_;
};

class RecordingWindow : public WindowServices
{
public:
    explicit RecordingWindow(CallLog &log)
        : log_(log)
    {
    }

    void SetStatus(const std::string &text) override { log_.push_back("status " + text); }
    void ShowMessage(const std::string &text, Icon icon) override
    {
        log_.push_back(std::string(icon == Icon::Error ? "error " : "warning ") + text);
        if (onMessage)
            onMessage();
    }
    void CloseWindow() override
    {
        log_.push_back("CloseWindow");
        if (onClose)
            onClose();
    }
    std::string FieldText(Field field) override { return fields[field]; }

    std::map<Field, std::string> fields{
        {Field::Text1, "10"}, {Field::Text2, "1"}, {Field::Text3, "0.5"}};
    // Let a test play what the real window does inside these calls.
    std::function<void()> onMessage;
    std::function<void()> onClose;

private:
    CallLog &log_;
};

class RecordingTimer : public CycleTimer
{
public:
    explicit RecordingTimer(CallLog &log)
        : log_(log)
    {
    }

    void Arm(std::int32_t ms) override { log_.push_back("arm " + std::to_string(ms)); }
    void Cancel() override { log_.push_back("cancel"); }

private:
    CallLog &log_;
};
