# Writes OUT, a C++ source that defines KorvoSim::defaultScenario() as the bytes of IN.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include \"tools/sim/DefaultScenario.h\"\n\n"
  "namespace KorvoSim {\n\n"
  "namespace {\n"
  "constexpr char kText[] = {\n    ${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view defaultScenario() { return {kText, sizeof kText - 1}; }\n\n"
  "}  // namespace KorvoSim\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
