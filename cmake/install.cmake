# Installation: `cmake --install build --prefix DIR` gives a tree that runs on
# its own, below DIR:
#   bin/                          quorvel and quorvel-protect (links into lib/quorvel)
#   lib/quorvel/                  the programs, the object-handler plug-ins, the Java
#                                 archives and the libraries they share (found through $ORIGIN)
#   lib/apache2/modules/          the Apache module mod_quorvel.so
#   etc/quorvel/                  the configuration directory and the registry file
#   etc/apache2/mods-available/   quorvel.load and quorvel.conf
#   lib/systemd/system/           quorvel.service; lib/sysusers.d, lib/tmpfiles.d: its user
#                                 and the directories it writes
#   share/quorvel/sample/         the sample site and its database script
#   var/lib/quorvel/              variables and the sample database; var/log/quorvel: the logs
# The files below etc/ are written only when they are missing, so that
# installing again keeps an administrator's changes. Everything is named by
# target or by the variables that hold the built files.

set(QUORVEL_SHUTDOWN_TIMEOUT 60 CACHE STRING "SHUTDOWNTIMEOUT of the installed server.ini (seconds)")
find_file(QUORVEL_SQLITE_ODBC_DRIVER libsqlite3odbc.so PATHS /usr/lib/x86_64-linux-gnu/odbc /usr/lib/odbc
  NO_DEFAULT_PATH)
find_program(QUORVEL_SQLITE3_PROGRAM sqlite3)

set(quorvel_home lib/quorvel)
set(quorvel_programs)
foreach(target quorvel quorvel-protect)
  if(TARGET ${target})
    list(APPEND quorvel_programs ${target})
  endif()
endforeach()
set(quorvel_home_libraries quorvel_javabean zcm7 quorvel_com_runtime)
# Each finds the libraries beside it, never those of the build tree.
set_target_properties(${quorvel_programs} ${quorvel_home_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${quorvel_programs} RUNTIME DESTINATION ${quorvel_home})
install(TARGETS ${quorvel_home_libraries} LIBRARY DESTINATION ${quorvel_home})
# The Java VM's class path looks for the archives beside the program.
install(FILES ${QUORVEL_ZJDBC7_JAR} ${QUORVEL_ZBN7_JAR} ${QUORVEL_ZXPATH2_JAR} DESTINATION ${quorvel_home})
if(QUORVEL_SCRIPT_ENGINE STREQUAL "v8")
  # libnode is unpacked into the source tree, not installed on the system.
  get_filename_component(quorvel_libnode ${NODE_LIB} REALPATH)
  install(FILES ${quorvel_libnode} DESTINATION ${quorvel_home})
endif()
set(quorvel_apache_snippets)
if(TARGET mod_quorvel)
  install(TARGETS mod_quorvel LIBRARY DESTINATION lib/apache2/modules)
  set(quorvel_apache_snippets quorvel.load quorvel.conf)
endif()

# What the installation carries and the server runs with, built on its own
# by `scripts/run` (the test programs are left to `scripts/test`).
add_custom_target(quorvel_runtime)
foreach(target ${quorvel_programs} ${quorvel_home_libraries} mod_quorvel quorvel_zjdbc7_jar quorvel_zbn7_jar
    quorvel_zxpath2_jar)
  if(TARGET ${target})
    add_dependencies(quorvel_runtime ${target})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/site ${PROJECT_SOURCE_DIR}/sample/data
  DESTINATION share/quorvel/sample)
install(DIRECTORY DESTINATION var/log/quorvel)
install(DIRECTORY DESTINATION var/lib/quorvel/variables)

# The templates name the installation by @QUORVEL_PREFIX@, the prefix given
# to `cmake --install`.
set(templates ${CMAKE_CURRENT_LIST_DIR}/install)
math(EXPR quorvel_stop_seconds "${QUORVEL_SHUTDOWN_TIMEOUT} + 10")
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(QUORVEL_PREFIX \"\${prefix}\")
  set(QUORVEL_SHUTDOWN_TIMEOUT \"${QUORVEL_SHUTDOWN_TIMEOUT}\")
  set(QUORVEL_STOP_SECONDS \"${quorvel_stop_seconds}\")
  set(QUORVEL_JAVA_HOME \"${QUORVEL_JAVA_HOME}\")
  set(QUORVEL_SQLITE_ODBC_DRIVER \"${QUORVEL_SQLITE_ODBC_DRIVER}\")
  # Files the package owns: written at every install.
  foreach(pair quorvel.service=lib/systemd/system/quorvel.service
               sysusers.conf=lib/sysusers.d/quorvel.conf tmpfiles.conf=lib/tmpfiles.d/quorvel.conf)
    string(REPLACE \"=\" \";\" pair \"\${pair}\")
    list(GET pair 0 template)
    list(GET pair 1 target)
    message(STATUS \"Installing: \${root}/\${target}\")
    configure_file(\"${templates}/\${template}.in\" \"\${root}/\${target}\" @ONLY)
  endforeach()
  # The administrator's files: written only when missing.
  set(configuration registry.ini server.ini clients.ini objects.ini webservices.ini handlers.ini odbc.ini)
  if(QUORVEL_SQLITE_ODBC_DRIVER)
    list(APPEND configuration odbcinst.ini)
  endif()
  foreach(name \${configuration} ${quorvel_apache_snippets})
    if(name MATCHES \"^quorvel[.]\")
      set(target \"\${root}/etc/apache2/mods-available/\${name}\")
    else()
      set(target \"\${root}/etc/quorvel/\${name}\")
    endif()
    if(EXISTS \"\${target}\")
      message(STATUS \"Keeping: \${target}\")
    else()
      message(STATUS \"Installing: \${target}\")
      configure_file(\"${templates}/\${name}.in\" \"\${target}\" @ONLY)
      # The server writes its configuration password into server.ini.
      if(name STREQUAL \"server.ini\")
        file(CHMOD \"\${target}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
      endif()
    endif()
  endforeach()
  # The programs on the path; /proc/self/exe still names lib/quorvel, where
  # the server looks for its Java archives.
  file(MAKE_DIRECTORY \"\${root}/bin\")
  foreach(program ${quorvel_programs})
    message(STATUS \"Installing: \${root}/bin/\${program}\")
    file(CREATE_LINK \"../${quorvel_home}/\${program}\" \"\${root}/bin/\${program}\" SYMBOLIC)
  endforeach()
  # The sample database, made once.
  set(database \"\${root}/var/lib/quorvel/sample.db\")
  set(sqlite3 \"${QUORVEL_SQLITE3_PROGRAM}\")
  if(NOT EXISTS \"\${database}\" AND sqlite3)
    message(STATUS \"Installing: \${database}\")
    execute_process(COMMAND \"\${sqlite3}\" \"\${database}.new\"
      INPUT_FILE \"\${root}/share/quorvel/sample/data/catalogue.sql\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"sqlite3 could not make \${database}\")
    endif()
    file(RENAME \"\${database}.new\" \"\${database}\")
  endif()
")
