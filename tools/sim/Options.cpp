/*
 * Turns the command line into an Options value and carries the run out from it. parseOptions reads
 * the words from left to right and refuses combinations that contradict each other. runMain then
 * goes through fixed stages: help, plug-in modules, trace settings, catalogue, renderer check,
 * scenario source, simulator run and pictures. Bad options, modules or trace settings and a
 * scenario that does not open end the run with status 2 before a Simulator exists.
 */
#include "tools/sim/Options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Orv/Exception.h"
#include "Orv/Trace.h"
#include "tools/chassis/Modules.h"
#include "tools/sim/Catalogue.h"
#include "tools/sim/DefaultScenario.h"
#include "tools/sim/Dot.h"
#include "tools/sim/Simulator.h"

namespace KorvoSim {

const char* usage() {
  return "usage: korvo-sim [--scenario] [FILE|-] [--json] [--dot FILE] [--svg FILE] [--full]\n"
         "                 [--trace FACILITY=LEVELS]... [--processes]\n"
         "       korvo-sim --catalogue [--json]\n"
         "       korvo-sim --help [scenario]\n"
         "  Plays the Korvo database server and the configuration-session process in one\n"
         "  process and runs a scenario on them; without one, the default scenario.\n"
         "  FILE, --scenario FILE\n"
         "                    run the scenario in FILE ('-' reads standard input)\n"
         "  --json            print the summaries, commits and audits as JSON, one object a line\n"
         "  --dot FILE        write a Graphviz picture of the agent's reactors at the end:\n"
         "                    one node per kind of reactor and directory\n"
         "  --svg FILE        render that picture as SVG with Graphviz's dot (checked first)\n"
         "  --full            draw every slice's reactors and directories instead\n"
         "  --trace F=LEVELS  print the library's traces of facility F on standard error;\n"
         "                    LEVELS is all, none, N, N-M or a comma list such as 0,8\n"
         "                    (repeatable; ORV_TRACE in the environment is read first)\n"
         "  --processes       play the scenario with processes: a korvo-server on a private\n"
         "                    socket, a korvo-slice per slice, a korvo-request per requestor\n"
         "                    and korvo-show readers, all found beside korvo-sim\n"
         "  --catalogue       load the plug-in modules and print the types and attributes\n"
         "                    they registered (with --json, as one JSON document)\n"
         "  --help            print this text; --help scenario: the scenario commands\n"
         "Shipped scenarios: tools/scenarios/*.ksim in the source tree, and\n"
         "PREFIX/share/korvo/scenarios/*.ksim installed (korvo-sim in PREFIX/bin).\n"
         "Exit status: 0 when every audit held, 1 when one did not, 2 for bad usage or a bad\n"
         "scenario line (reported as FILE:LINE: message).\n";
}

namespace {

// The shipped scenarios this korvo-sim would use: installed next to it, or
// the source tree it was built from; empty when neither is there.
std::string scenarioDir() {
  namespace fs = std::filesystem;
  // The error_code overloads keep a missing /proc or directory from throwing: the help text then
  // just goes without this line.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two steps up from the executable: /opt/k/bin/korvo-sim looks in
    // /opt/k/share/korvo/scenarios.
    const fs::path installed = exe.parent_path().parent_path() / "share/korvo/scenarios";
    if (fs::is_directory(installed, ec)) return installed.string();
  }
#ifdef KORVO_SIM_SCENARIO_DIR
  if (fs::is_directory(KORVO_SIM_SCENARIO_DIR, ec)) return KORVO_SIM_SCENARIO_DIR;
#endif
  return "";
}

}  // namespace

// Searches as a shell does, so that a missing program is known without starting it.
bool programFound(const std::string& program) {
  if (program.empty()) return false;
  const auto runnable = [](const std::string& path) {
    // A directory passes access() with X_OK when it may be searched, so directories are ruled out
    // first.
    std::error_code ec;
    return !std::filesystem::is_directory(path, ec) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program);
  const char* path = std::getenv("PATH");
  // The fallback list serves an unset PATH. A PATH that is set but empty stays empty and stands
  // for the current directory.
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // With <= an empty last entry counts too: for "/bin:" the second turn starts at 5, the size,
  // yields "" and looks in ".".
  for (std::size_t pos = 0; pos <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', pos), dirs.size());
    const std::string dir = dirs.substr(pos, end - pos);
    if (runnable((dir.empty() ? "." : dir) + "/" + program)) return true;
    pos = end + 1;
  }
  return false;
}

// Returns nothing at the first bad word. A repeated --dot or --svg replaces the earlier file name,
// --trace collects, and a second scenario is refused.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& err) {
  Options o;
  bool scenarioGiven = false;
  // Serves both --scenario FILE and the bare FILE. A flag records that one was given, because the
  // name itself may be empty.
  const auto scenarioIs = [&](const std::string& file) {
    if (scenarioGiven) {
      err << "korvo-sim: one scenario at a time: '" << o.scenario << "' and '" << file << "'\n";
      return false;
    }
    scenarioGiven = true;
    o.scenario = file;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word whatever it looks like, so `--scenario -` works and `--dot --json` names
    // a file "--json". It moves i on, while a still refers to the option and names it in the
    // message.
    const auto value = [&](const char* what) -> const std::string* {
      if (i + 1 < args.size()) return &args[++i];
      err << "korvo-sim: " << a << " needs " << what << '\n';
      return nullptr;
    };
    if (a == "--json") {
      o.json = true;
    } else if (a == "--catalogue") {
      o.catalogue = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
      // A following word that starts with '-' is left for the next turn as an option of its own,
      // as in `--help --json`.
      if (i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0) {
        o.helpTopic = args[++i];
        if (o.helpTopic != "scenario") {
          err << "korvo-sim: no help on '" << o.helpTopic << "' (there is: --help scenario)\n";
          return std::nullopt;
        }
      }
    } else if (a == "--scenario") {
      const std::string* v = value("a file name (or - for standard input)");
      if (!v || !scenarioIs(*v)) return std::nullopt;
    } else if (a == "--dot") {
      const std::string* v = value("a file name");
      if (!v) return std::nullopt;
      o.dotFile = *v;
    } else if (a == "--svg") {
      const std::string* v = value("a file name");
      if (!v) return std::nullopt;
      o.svgFile = *v;
    } else if (a == "--processes") {
      o.processes = true;
    } else if (a == "--full") {
      o.fullPicture = true;
    } else if (a == "--trace") {
      const std::string* v = value("FACILITY=LEVELS");
      if (!v) return std::nullopt;
      o.traces.push_back(*v);
    } else if (a == "-" || (!a.empty() && a[0] != '-')) {
      // A lone "-" comes here as standard input. Other words with a leading '-', and an empty
      // word, fall through to the unknown option message.
      if (!scenarioIs(a)) return std::nullopt;
    } else {
      err << "korvo-sim: unknown option '" << a << "'\n";
      return std::nullopt;
    }
  }
  // runMain reads an empty name as a request for the default scenario, so `--scenario ""` must not
  // get that far.
  if (scenarioGiven && o.scenario.empty()) {
    err << "korvo-sim: the scenario's file name is empty\n";
    return std::nullopt;
  }
  // Combinations are checked after the loop, so that `--full --dot f` and `--dot f --full` are
  // treated alike.
  if (o.fullPicture && o.dotFile.empty() && o.svgFile.empty()) {
    err << "korvo-sim: --full needs --dot FILE or --svg FILE\n";
    return std::nullopt;
  }
  if (o.processes && (o.catalogue || !o.dotFile.empty() || !o.svgFile.empty())) {
    err << "korvo-sim: --processes takes no --catalogue and no picture (the agent runs in "
           "korvo-server)\n";
    return std::nullopt;
  }
  if (o.catalogue && (!o.scenario.empty() || !o.dotFile.empty() || !o.svgFile.empty())) {
    err << "korvo-sim: --catalogue takes no scenario and no picture\n";
    return std::nullopt;
  }
  return o;
}

int runMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
            std::ostream& err, const Host& host) {
  // The program's name is skipped when there is one; with argc 0 the list is empty instead of
  // starting past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = parseOptions(args, err);
  if (!options) {
    err << usage();
    return 2;
  }
  // Answered before the modules are loaded, so help is there even when a plug-in does not load.
  if (options->help) {
    if (options->helpTopic == "scenario") {
      Simulator::writeReference(out);
      return 0;
    }
    out << usage();
    if (const std::string dir = scenarioDir(); !dir.empty())
      out << "This korvo-sim's shipped scenarios: " << dir << '\n';
    return 0;
  }
  try {
    loadModules();  // every mode needs both; a module that does not load ends the run here
  } catch (const ModuleLoadError& e) {
    err << "korvo-sim: " << e.what() << '\n';
    return 2;
  }
  // The environment's settings first, checked as strictly as --trace's.
  if (host.traceSettings) {
    try {
      traceIs(host.traceSettings);
    } catch (const std::exception& e) {
      err << "korvo-sim: ORV_TRACE=" << host.traceSettings << ": " << e.what() << '\n';
      return 2;
    }
  }
  if (options->catalogue) {
    std::string error;
    if (printCatalogue(out, options->json, error)) return 0;
    err << "korvo-sim: " << error << '\n';
    return 2;
  }
  // Applied in the order given and after ORV_TRACE. Settings before a bad one have taken effect by
  // then, but the run ends here.
  for (const auto& t : options->traces) {
    try {
      traceIs(t);
    } catch (const std::exception& e) {  // an unknown facility or malformed levels
      err << "korvo-sim: --trace " << t << ": " << e.what() << '\n' << usage();
      return 2;
    }
  }
  // A picture that cannot be drawn is known before the run, not after it.
  if (!options->svgFile.empty() && !programFound(host.svgRenderer)) {
    err << svgRendererMissing(host.svgRenderer);
    return 2;
  }

  std::ifstream file;
  std::istringstream builtIn;
  // Points at one of three streams: the built-in text, the caller's input or the opened file. The
  // two local ones are declared out here to outlive sim.run.
  std::istream* source = &builtIn;
  std::string name = "default.ksim";
  if (options->scenario.empty()) {
    builtIn.str(std::string(defaultScenario()));
  } else if (options->scenario == "-") {
    source = &in;
    name = "<stdin>";
  } else {
    std::error_code ec;
    // Opening a directory for reading can succeed and fail only at the first read, which would
    // look like an empty scenario.
    if (std::filesystem::is_directory(options->scenario, ec)) {
      err << "korvo-sim: " << options->scenario << ": is a directory, expected a scenario file\n";
      return 2;
    }
    // A failed stream open need not set errno, so it is cleared first: a value left by an earlier
    // call would give a false reason.
    errno = 0;
    file.open(options->scenario);
    if (!file) {
      const int reason = errno;
      err << "korvo-sim: cannot read the scenario " << options->scenario << ": "
          << (reason ? std::strerror(reason) : "it does not open") << '\n';
      return 2;
    }
    source = &file;
    name = options->scenario;
  }

  // The printer and the progress are declared before the simulator, which is handed references to
  // them, and so are destroyed after it.
  const auto printer = options->json ? jsonPrinter(out) : textPrinter(out);
  Progress progress(err, host.stderrIsTerminal && !options->json, host.clock);
  Simulator sim(*printer);
  sim.progressIs(progress);
  if (options->processes) {
    // Without a directory from the host, the programs are looked for beside the running
    // executable.
    std::string dir = host.programDir;
    if (dir.empty()) {
      std::error_code ec;
      dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    try {
      sim.processesIs(dir);
    } catch (const ScenarioError& e) {
      err << "korvo-sim: --processes: " << e.what() << '\n';
      return 2;
    }
  }
  // The status is kept while the pictures are made, which happens even when an audit did not hold.
  int status = sim.run(*source, name, err);

  if (options->dotFile.empty() && options->svgFile.empty()) return status;
  std::ostringstream picture;
  // Drawn once into memory, so the --dot file and the --svg rendering come from the same text.
  writeDot(sim.chassis(), picture, options->fullPicture ? DotDetail::full : DotDetail::shape);
  if (!options->dotFile.empty()) {
    std::ofstream dot(options->dotFile);
    dot << picture.str();
    // A file that did not open leaves the stream failed, and the flush brings out write errors
    // such as a full disk, so one test covers both.
    if (!dot.flush()) {
      err << "korvo-sim: cannot write " << options->dotFile << '\n';
      return 2;
    }
  }
  // A picture that fails turns the result into 2, whatever the scenario's own status was.
  if (!options->svgFile.empty() &&
      !renderSvg(picture.str(), options->svgFile, err, host.svgRenderer))
    return 2;
  return status;
}

}  // namespace KorvoSim
