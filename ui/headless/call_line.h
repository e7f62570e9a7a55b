#pragma once

#include "call_record.h"

#include <string>

// A finished call as one line of a headless run: key=value pairs, one for each call column
// shown in the call line, each value as quotedValue() writes it.
std::string callLine(const CallRecord &record);

// A value as a call line writes it: bare when it is printable ASCII other than a space, a
// double quote or a backslash; else in double quotes, with \" \\ and \xHH escapes. Whatever
// the service or the dialled number holds, the line stays one line of printable ASCII: nothing
// of it can move a terminal's cursor or split a script's line.
std::string quotedValue(const std::string &value);
