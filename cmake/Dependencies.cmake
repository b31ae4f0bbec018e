# Every third-party library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS regex thread date_time)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(XERCES REQUIRED IMPORTED_TARGET xerces-c)
pkg_check_modules(LIBXSLT REQUIRED IMPORTED_TARGET libxml-2.0 libxslt libexslt)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
# SQLite: under the test stand-in for an Oracle client library.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap lber)
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
pkg_check_modules(APR REQUIRED IMPORTED_TARGET apr-1 apr-util-1)

find_library(XALAN_LIB xalan-c REQUIRED)
find_library(XALAN_MSG_LIB xalanMsg REQUIRED)
add_library(quorvel_dep_xalan INTERFACE)
target_link_libraries(quorvel_dep_xalan INTERFACE ${XALAN_LIB} ${XALAN_MSG_LIB} PkgConfig::XERCES)

find_library(CRYPT_LIB crypt REQUIRED)

# V8 comes from libnode, unpacked into a private prefix by scripts/install-deps
# (the system's /usr/include/node belongs to another Node.js and ABI).
set(QUORVEL_LIBNODE_PREFIX ${CMAKE_SOURCE_DIR}/third_party/libnode/usr CACHE PATH "libnode prefix")
find_library(NODE_LIB node PATHS ${QUORVEL_LIBNODE_PREFIX}/lib/x86_64-linux-gnu NO_DEFAULT_PATH REQUIRED)
add_library(quorvel_dep_v8 INTERFACE)
target_include_directories(quorvel_dep_v8 SYSTEM INTERFACE ${QUORVEL_LIBNODE_PREFIX}/include/node)
# Linked by its full path, so that CMake gives the build tree's programs an
# RPATH to it and the installed ones their own (cmake/install.cmake).
target_link_libraries(quorvel_dep_v8 INTERFACE ${NODE_LIB})

# OpenJDK 17: only the JNI headers at build time; libjvm.so is loaded at run
# time from the configured path.
set(QUORVEL_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "OpenJDK 17 home")
find_path(JNI_HEADER_DIR jni.h PATHS ${QUORVEL_JAVA_HOME}/include NO_DEFAULT_PATH REQUIRED)
add_library(quorvel_dep_jni INTERFACE)
target_include_directories(quorvel_dep_jni SYSTEM INTERFACE ${JNI_HEADER_DIR} ${JNI_HEADER_DIR}/linux)
