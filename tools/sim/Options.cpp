#include "tools/sim/Options.h"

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
  return "usage: korvo-sim [--scenario FILE|-] [--json] [--dot FILE] [--svg FILE] [--full]\n"
         "                 [--trace FACILITY=LEVELS]...\n"
         "       korvo-sim --catalogue [--json]\n"
         "  Plays the Korvo database server and the configuration-session process in one\n"
         "  process and runs a scenario on them; without --scenario, the default one.\n"
         "  --scenario FILE   run the scenario in FILE ('-' reads standard input)\n"
         "  --json            print the summaries, commits and audits as JSON, one object a line\n"
         "  --dot FILE        write a Graphviz picture of the agent's reactors at the end:\n"
         "                    one node per kind of reactor and directory\n"
         "  --svg FILE        render that picture as SVG with Graphviz's dot, when installed\n"
         "  --full            draw every slice's reactors and directories instead\n"
         "  --trace F=LEVELS  print the library's traces of facility F on standard error,\n"
         "                    e.g. KorvoEthIntf=0,8 or KorvoEthIntfCopy=2 (repeatable)\n"
         "  --catalogue       load the plug-in modules and print the types and attributes\n"
         "                    they registered (with --json, as one JSON document)\n"
         "  --help            print this text\n"
         "Exit status: 0 when every audit held, 1 when one did not, 2 for bad usage or a bad\n"
         "scenario line (reported as FILE:LINE: message).\n";
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
    } else if (a == "--scenario") {
      const std::string* v = value("a file name (or - for standard input)");
      if (!v) return std::nullopt;
      o.scenario = *v;
    } else if (a == "--dot") {
      const std::string* v = value("a file name");
      if (!v) return std::nullopt;
      o.dotFile = *v;
    } else if (a == "--svg") {
      const std::string* v = value("a file name");
      if (!v) return std::nullopt;
      o.svgFile = *v;
    } else if (a == "--full") {
      o.fullPicture = true;
    } else if (a == "--trace") {
      const std::string* v = value("FACILITY=LEVELS");
      if (!v) return std::nullopt;
      o.traces.push_back(*v);
    } else {
      err << "korvo-sim: unknown option '" << a << "'\n";
      return std::nullopt;
    }
  }
  if (o.fullPicture && o.dotFile.empty() && o.svgFile.empty()) {
    err << "korvo-sim: --full needs --dot FILE or --svg FILE\n";
    return std::nullopt;
  }
  if (o.catalogue && (!o.scenario.empty() || !o.dotFile.empty() || !o.svgFile.empty())) {
    err << "korvo-sim: --catalogue takes no scenario and no picture\n";
    return std::nullopt;
  }
  return o;
}

int runMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
            std::ostream& err) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = parseOptions(args, err);
  if (!options) {
    err << usage();
    return 2;
  }
  if (options->help) {
    out << usage();
    return 0;
  }
  try {
    loadModules();  // every mode needs both; a module that does not load ends the run here
  } catch (const ModuleLoadError& e) {
    err << "korvo-sim: " << e.what() << '\n';
    return 2;
  }
  if (options->catalogue) {
    std::string error;
    if (printCatalogue(out, options->json, error)) return 0;
    err << "korvo-sim: " << error << '\n';
    return 2;
  }
  for (const auto& t : options->traces) {
    try {
      traceIs(t);
    } catch (const std::exception& e) {  // an unknown facility or malformed levels
      err << "korvo-sim: --trace " << t << ": " << e.what() << '\n' << usage();
      return 2;
    }
  }

  std::ifstream file;
  std::istringstream builtIn;
  std::istream* source = &builtIn;
  std::string name = "default.ksim";
  if (options->scenario.empty()) {
    builtIn.str(std::string(defaultScenario()));
  } else if (options->scenario == "-") {
    source = &in;
    name = "<stdin>";
  } else {
    std::error_code ec;
    if (std::filesystem::is_directory(options->scenario, ec)) {
      err << "korvo-sim: " << options->scenario << ": is a directory, expected a scenario file\n";
      return 2;
    }
    file.open(options->scenario);
    if (!file) {
      err << "korvo-sim: cannot read the scenario " << options->scenario << '\n';
      return 2;
    }
    source = &file;
    name = options->scenario;
  }

  const auto printer = options->json ? jsonPrinter(out) : textPrinter(out);
  Simulator sim(*printer);
  int status = sim.run(*source, name, err);

  if (options->dotFile.empty() && options->svgFile.empty()) return status;
  std::ostringstream picture;
  writeDot(sim.chassis(), picture, options->fullPicture ? DotDetail::full : DotDetail::shape);
  if (!options->dotFile.empty()) {
    std::ofstream dot(options->dotFile);
    dot << picture.str();
    if (!dot.flush()) {
      err << "korvo-sim: cannot write " << options->dotFile << '\n';
      return 2;
    }
  }
  if (!options->svgFile.empty() && !renderSvg(picture.str(), options->svgFile, err)) return 2;
  return status;
}

}  // namespace KorvoSim
