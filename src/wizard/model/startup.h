// Portable pieces of the start-up: switches, the "/?" text, the folder placeholders, line-wise
// unscrambling of the installation script and the formatting of captions with the product name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wizard/model/install_state.h"

namespace qv::wizard {

// The parameters of a whole command line (program name left out), split as the runtime's parameter
// reading does: a section in double quotes is copied without its quotes and a backslash is an ordinary
// character, so "C:\Quelle\" stays C:\Quelle\ (the C run time's rules would turn \" into a quote).
std::vector<std::string> CommandLineArguments(const std::string& command_line);

// Recognises "/?", "/Silent", "/OnlyClient", "/OnlyServer", "/Repair", "/Verify", "/SecretsEnv" and the
// values of "/Log=", "/Result=", "/Answers=", "/SaveAnswers=", "/Secrets=", with "/" or "-" in front, any case.
Switches ParseSwitches(const std::vector<std::string>& args);
// True when the switch `name` (without prefix) is among args.
bool HasSwitch(const std::vector<std::string>& args, const std::string& name);
// Value of a "/name=value" switch ("/" or "-" in front, name ignoring case); false when absent.
bool SwitchValue(const std::vector<std::string>& args, const std::string& name, std::string* value);
// Value of a name=value parameter (name ignoring case); false when absent.
bool FindParam(const std::vector<std::string>& args, const std::string& name, std::string* value);

// The parameter list shown for "/?" (end-user edition: without the first six lines).
std::string HelpText(bool enduser);

// Placeholder resolution. special(kind) returns the special folder of kind 0..10 with trailing backslash.
using SpecialFolderFn = std::function<std::string(int kind)>;
std::string ResolveFolder(const std::string& text, const std::string& base, const SpecialFolderFn& special);
std::string ResolveFile(const std::string& base, const std::string& text, const SpecialFolderFn& special);

// Unscrambles a script line by line: line i (from 0) is passed to unscramble(line, i). Lines are split at
// LF (a CR before it is dropped) and joined with CR LF.
using LineUnscrambler = std::function<std::string(const std::string& line, int index)>;
std::string UnscrambleScript(const std::string& scrambled, const LineUnscrambler& unscramble);

// Replaces every "%s" and "%0:s" by value ("%%" becomes "%").
std::string FormatWithName(const std::string& text, const std::string& value);

// Text and path helpers: base/text.h and base/encoding.h (PathWithBackslash, EqualsIgnoreCase,
// ToUpperText, Trim, FolderOf).

}  // namespace qv::wizard
