#pragma once
// Custom tag package files for the tests.
#include <string>

namespace quorvel::test {

// A package file: the two header lines, then the packages inside the root.
inline std::string TagPackageFile(const std::string& packages) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n"
         "<!DOCTYPE TAGPACKAGES SYSTEM \"ctags.dtd\" >\r\n<tagpackages>" +
         packages + "</tagpackages>\n";
}

// One package definition with its objectdef and tagdef elements.
inline std::string TagPackage(const std::string& id, const std::string& objects, const std::string& tags) {
  return "<packagedef id=\"" + id + "\"><author>Tests</author><objects>" + objects + "</objects><tags>" + tags +
         "</tags></packagedef>";
}

// A tagdef calling method of object, with attrdef elements.
inline std::string TagDef(const std::string& name, const std::string& object, const std::string& method,
                          const std::string& attributes = "", const std::string& extra = "") {
  return "<tagdef name=\"" + name + "\" objectid=\"" + object + "\"" + extra + "><method>" + method + "</method>" +
         attributes + "</tagdef>";
}

}  // namespace quorvel::test
