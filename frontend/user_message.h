// User-facing failures: a title and a body, printed on standard error as "title: body". No
// message box is shown for them.
#pragma once

#include <string>

void user_message(const std::string& title, const std::string& body);

// The two texts printed when a BIOS or disc image would need a file picker, which this runtime
// does not open: "headless" tells the user to pass option on the command line.
void user_prompt_unavailable(const std::string& picker_title, const char* option, bool headless);
