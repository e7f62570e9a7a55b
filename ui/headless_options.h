#pragma once

#include <QString>

#include <string>

// What `tessaline --headless` is asked to do. The number and the durations are texts, read as
// the window's fields are; the defaults are the window's.
struct HeadlessOptions
{
    std::string number = "10";
    std::string callDuration = "1";
    std::string standby = "0.5";
    int calls = 0;     // the run ends once this many calls have ended; 0: at SIGINT or SIGTERM
    int maxFailed = 0; // failed calls allowed before the exit status says so
    QString junit;     // the JUnit report's file; empty: none
    QString instance;  // the run's name: its own one-copy lock and metrics label; empty: none
};
