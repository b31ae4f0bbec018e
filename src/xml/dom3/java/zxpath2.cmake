# The XPath 2 evaluator on the Java VM: zxpath2.jar, built with the JDK's
# javac against Debian's Saxon-HE and placed beside the server program, where
# the Java VM's class path looks; its manifest brings Saxon-HE (and, through
# Saxon's own manifest, what Saxon needs) onto the class path.
find_file(QUORVEL_SAXON_JAR Saxon-HE.jar PATHS /usr/share/java NO_DEFAULT_PATH REQUIRED)
set(QUORVEL_ZXPATH2_SOURCES ${CMAKE_CURRENT_LIST_DIR}/XPath2Selection.java)
set(QUORVEL_ZXPATH2_JAR ${PROJECT_BINARY_DIR}/src/zxpath2.jar CACHE INTERNAL "The XPath 2 evaluator archive")
set(zxpath2_classes ${CMAKE_CURRENT_BINARY_DIR}/zxpath2_classes)
set(zxpath2_manifest ${CMAKE_CURRENT_BINARY_DIR}/zxpath2.manifest)
file(WRITE ${zxpath2_manifest} "Class-Path: ${QUORVEL_SAXON_JAR}\n")
add_custom_command(
  OUTPUT ${QUORVEL_ZXPATH2_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zxpath2_classes}
  COMMAND ${QUORVEL_JAVA_HOME}/bin/javac --release 17 -Xlint:all,-classfile,-path -Werror -encoding UTF-8
          -cp ${QUORVEL_SAXON_JAR} -d ${zxpath2_classes} ${QUORVEL_ZXPATH2_SOURCES}
  COMMAND ${QUORVEL_JAVA_HOME}/bin/jar --create --file ${QUORVEL_ZXPATH2_JAR} --manifest ${zxpath2_manifest}
          -C ${zxpath2_classes} .
  DEPENDS ${QUORVEL_ZXPATH2_SOURCES} ${zxpath2_manifest}
  COMMENT "Building the XPath 2 evaluator archive zxpath2.jar"
  VERBATIM)
add_custom_target(quorvel_zxpath2_jar ALL DEPENDS ${QUORVEL_ZXPATH2_JAR})
