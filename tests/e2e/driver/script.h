// The UI driver's script: parsed steps. The format is described at the top
// of uidriver.cpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct Step {
  int line = 0;        // line in the script (or position of --step), for reports
  std::string verb;    // expect, click, settext, key, select, close, hold, sleep, exit
  std::map<std::string, std::string> values;  // key=value arguments, UTF-8
  std::set<std::string> flags;                // bare words: closes, force
};

// Parses the script text (UTF-8). On a mistake returns false and describes
// it in *error, naming the line.
bool ParseScript(const std::string& text, int firstLine, std::vector<Step>* steps, std::string* error);

// The value of key in the step, or fallback when it is not given.
std::string StepValue(const Step& step, const char* key, const std::string& fallback = "");
bool StepHas(const Step& step, const char* key);
// Whether the step acts on (or waits for) a window of the program.
bool StepNeedsWindow(const Step& step);
