# The Java side of the JDBC bridge: zjdbc7.jar, built with the JDK's javac
# and placed beside the server program, where the Java VM's class path looks.
set(QUORVEL_ZJDBC7_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/JDBCDataSource.java
  ${CMAKE_CURRENT_LIST_DIR}/BoundParamArray.java
  ${CMAKE_CURRENT_LIST_DIR}/ServerText.java)
set(QUORVEL_ZJDBC7_JAR ${PROJECT_BINARY_DIR}/src/zjdbc7.jar CACHE INTERNAL "The JDBC bridge archive")
set(zjdbc7_classes ${CMAKE_CURRENT_BINARY_DIR}/zjdbc7_classes)
add_custom_command(
  OUTPUT ${QUORVEL_ZJDBC7_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zjdbc7_classes}
  COMMAND ${QUORVEL_JAVA_HOME}/bin/javac --release 17 -Xlint:all -Werror -encoding UTF-8 -d ${zjdbc7_classes}
          ${QUORVEL_ZJDBC7_SOURCES}
  COMMAND ${QUORVEL_JAVA_HOME}/bin/jar --create --file ${QUORVEL_ZJDBC7_JAR} -C ${zjdbc7_classes} .
  DEPENDS ${QUORVEL_ZJDBC7_SOURCES}
  COMMENT "Building the JDBC bridge archive zjdbc7.jar"
  VERBATIM)
add_custom_target(quorvel_zjdbc7_jar ALL DEPENDS ${QUORVEL_ZJDBC7_JAR})
