/*
 * Splits a command line into arguments, reads the options among them and builds the help text.
 * ParseOptions works on a ProcessOptions whose arguments are already filled in, with the program
 * at index 0, and writes what it finds into the same object. Its outcome tells the caller whether
 * to go on, show the help or report that no default name was found.
 */
#include "server/command_line.h"

#include <cctype>

#include "string/ascii_compare.h"

namespace quorvel::server {

// A quote also separates arguments, so a"b c"d gives the three arguments a, b c and d. There is no
// escape for a quote inside a quoted argument.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  enum { Between, Unquoted, Quoted } state = Between;
  std::string current;
  for (const char c : line) {
    const bool blank = c == ' ' || c == '\t';
    switch (state) {
      case Between:
        if (blank) break;
        if (c == '"') {
          state = Quoted;
        } else {
          current = c;
          state = Unquoted;
        }
        break;
      case Unquoted:
        if (blank || c == '"') {
          arguments.push_back(current);
          current.clear();
          state = c == '"' ? Quoted : Between;
        } else {
          current += c;
        }
        break;
      case Quoted:
        if (c == '"') {
          arguments.push_back(current);
          current.clear();
          state = Between;
        } else {
          current += c;
        }
        break;
    }
  }
  // An argument still open at the end of the line ends there; a quote that
  // opened an empty argument gives one.
  if (state != Between) arguments.push_back(current);
  return arguments;
}

// Accepts a leading dash or slash and ignores case, so -U and /u are the same option. The whole
// rest must match, not just its beginning.
bool IsOption(const std::string& argument, const char* name) {
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return false;
  return _stricmp(argument.c_str() + 1, name) == 0;
}

namespace {

bool StartsLikeOption(const std::string& argument) {
  return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

// Stops at the first character that is not a digit: 30s gives 30, and a text without leading
// digits gives 0.
unsigned LeadingNumber(const std::string& text) {
  unsigned value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

OptionOutcome ParseOptions(ProcessOptions& options,
                           const std::function<bool(std::string&)>& readDefaultName) {
  const std::vector<std::string>& args = options.arguments;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::size_t at = i;
    // A name that looks like an option is not taken, so in -c -u the -c has no effect and -u is
    // read in the next pass.
    if (IsOption(args[at], "c") && at + 1 < args.size() && !StartsLikeOption(args[at + 1])) {
      ++i;
      at = i;  // the remaining tests look at the consumed name
      options.configurationName = args[at].substr(0, kMaxNameLength);
    }
    const std::string& argument = args[at];
    if (IsOption(argument, "install")) {
      std::string name;
      if (!readDefaultName || !readDefaultName(name) || name.empty()) return OptionOutcome::NoDefaultName;
      // The last option to set the name wins: -install after -c replaces the given name with the
      // default one, and -c after -install does the reverse.
      options.configurationName = name.substr(0, kMaxNameLength);
    }
    if (IsOption(argument, "console") || IsOption(argument, "o")) {
      options.userMode = true;
      options.consoleOutput = true;
    }
    if (IsOption(argument, "u")) options.userMode = true;
    if (IsOption(argument, "r")) {
      options.userMode = true;
      options.restart = true;
    }
    // Returns at once, so later arguments are not read, while settings made by earlier ones remain
    // in options.
    if (IsOption(argument, "?") || IsOption(argument, "h")) return OptionOutcome::Usage;
    // The number is read but not consumed: the next pass looks at it too.
    if (IsOption(argument, "t") && at + 1 < args.size()) options.watchdogTimeout = LeadingNumber(args[at + 1]);
    if (IsOption(argument, "v")) options.installConsole = false;
  }
  return OptionOutcome::Continue;
}

std::string UsageText(const std::string& programPath) {
  std::string text = "Format: " + programPath + " [ -u? ] [-c config_name]\n";
  text +=
      "\t-u: Runs as the user, and not as a daemon\n"
      "\t-o: Output to standard out window\n"
      "\t-r: Restart the daemon.\n"
      "\t-c: Start the daemon with 'config_name'.\n"
      "\t-t  N: Execute N seconds before Vigilo timesout.\n"
      "\t-? | -h:  This help message.\n\n"
      "\tIf no arguments are present, a daemon process will attempt to start.\n";
  return text;
}

}  // namespace quorvel::server
