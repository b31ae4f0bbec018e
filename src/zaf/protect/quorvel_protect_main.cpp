// quorvel-protect: writes protected and run-only application and class
// files, and enciphered values for attributes marked Encrypted="True".
//
//   quorvel-protect [--settings FILE] --protected IN OUT
//   quorvel-protect [--settings FILE] --run-only IN OUT
//   quorvel-protect [--settings FILE] --value [--object]     (value on standard input)
//
// FILE holds the installation's own pass phrases and vectors as name=value
// lines with the names of the server's settings; without it the built-in
// defaults serve. Nothing secret is printed but the enciphered value.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "zaf/protect/protection.h"

namespace {

using quorvel::zaf::protect::EncipherActionValue;
using quorvel::zaf::protect::EncipherFile;
using quorvel::zaf::protect::ProtectionKeys;

int Usage() {
  std::cerr << "usage: quorvel-protect [--settings FILE] --protected|--run-only IN OUT\n"
               "       quorvel-protect [--settings FILE] --value [--object]   (reads the value from standard input)\n";
  return 2;
}

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Written beside the target and renamed over it, so that a failed run leaves
// no half-written file.
bool WriteWhole(const std::string& path, const std::string& data) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ProtectionKeys keys = ProtectionKeys::Defaults();
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--settings") == 0) {
    std::string text;
    if (!ReadWhole(argv[i + 1], text)) {
      std::cerr << "quorvel-protect: cannot read the settings file " << argv[i + 1] << ": " << std::strerror(errno)
                << "\n";
      return 1;
    }
    std::string why;
    if (!ProtectionKeys::FromSettingsText(text, keys, why)) {
      std::cerr << "quorvel-protect: settings file " << argv[i + 1] << ": " << why << "\n";
      return 1;
    }
    i += 2;
  }
  if (i >= argc) return Usage();
  const std::string mode = argv[i++];

  if (mode == "--value") {
    bool object = false;
    if (i < argc && std::strcmp(argv[i], "--object") == 0) {
      object = true;
      ++i;
    }
    if (i != argc) return Usage();
    std::string value;
    std::getline(std::cin, value);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (value.find('\0') != std::string::npos) {
      std::cerr << "quorvel-protect: a value cannot hold a NUL byte\n";
      return 1;
    }
    const std::string enciphered = EncipherActionValue(value, keys, object);
    std::fill(value.begin(), value.end(), '\0');
    if (enciphered.empty()) {
      std::cerr << "quorvel-protect: the Blowfish cipher cannot run\n";
      return 1;
    }
    std::cout << enciphered << "\n";
    return 0;
  }

  if (mode != "--protected" && mode != "--run-only") return Usage();
  if (argc - i != 2) return Usage();
  const std::string input = argv[i];
  const std::string output = argv[i + 1];
  std::string xml;
  if (!ReadWhole(input, xml)) {
    std::cerr << "quorvel-protect: cannot read " << input << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (xml.compare(0, 5, "<?xml") != 0) {
    std::cerr << "quorvel-protect: " << input << " does not start with an XML declaration\n";
    return 1;
  }
  std::string file;
  std::string why;
  if (!EncipherFile(xml, mode == "--run-only", keys, file, why)) {
    std::cerr << "quorvel-protect: " << why << "\n";
    return 1;
  }
  if (!WriteWhole(output, file)) {
    std::cerr << "quorvel-protect: cannot write " << output << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
