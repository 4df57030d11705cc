# Precompiled headers: the Qt and libcurl headers a target's sources include, parsed once per
# target instead of once per source (KESTRIFY_PCH, on by default). Layers name their sets in
# their own CMakeLists.txt; the tests of one folder that link the same libraries share one
# precompiled header (kestrify_share_test_headers, called by kestrify_add_test).
option(KESTRIFY_PCH "Precompile the Qt and libcurl headers" ON)
# Making a precompiled header costs about what parsing its headers costs three or four sources
# (with QTest, ten seconds of CPU); fewer sources than these parse the headers themselves.
set(KESTRIFY_PCH_MIN_SOURCES 8)
set(KESTRIFY_PCH_MIN_TESTS 5)

set(KESTRIFY_PCH_QT_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMutex> <QObject> <QPointer> <QSet>
  <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QVariant>)
set(KESTRIFY_PCH_QT_NETWORK <QHostAddress> <QTcpServer> <QTcpSocket>)
set(KESTRIFY_PCH_QT_SQL <QSqlDatabase> <QSqlError> <QSqlQuery>)
set(KESTRIFY_PCH_QT_GUI <QGuiApplication> <QWindow>)
set(KESTRIFY_PCH_QT_QUICK ${KESTRIFY_PCH_QT_GUI} <QQmlEngine> <QQuickItem> <QQuickView>)
set(KESTRIFY_PCH_QT_TEST <QElapsedTimer> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)
set(KESTRIFY_PCH_CURL <curl/curl.h>)

# kestrify_precompile_headers(target header...): the target's C++ sources start from these.
function(kestrify_precompile_headers target)
  if(NOT KESTRIFY_PCH)
    return()
  endif()
  set(headers)
  foreach(header ${ARGN})
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# kestrify_share_test_headers(test): the test joins its folder's precompiled headers. They are
# made at the end of the folder, when every test's libraries are known: a precompiled header is
# valid only for sources with the same macros (QT_GUI_LIB, the folder's QT_TESTCASE_BUILDDIR, …),
# so tests are grouped by folder, linked libraries and definitions. The first of a group of
# KESTRIFY_PCH_MIN_TESTS or more makes the header and the others reuse it; smaller groups parse
# their headers themselves. A test's moc file (mostly empty: its moc is included by its source)
# goes without: loading the header would cost it more than it has to parse.
function(kestrify_share_test_headers test)
  if(NOT KESTRIFY_PCH)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY KESTRIFY_PCH_TESTS)
  if(NOT tests)
    cmake_language(DEFER CALL kestrify_make_test_headers)
  endif()
  set_property(DIRECTORY APPEND PROPERTY KESTRIFY_PCH_TESTS ${test})
endfunction()

function(kestrify_make_test_headers)
  get_property(tests DIRECTORY PROPERTY KESTRIFY_PCH_TESTS)
  set(keys)
  foreach(test ${tests})
    get_target_property(libraries ${test} LINK_LIBRARIES)
    get_target_property(definitions ${test} COMPILE_DEFINITIONS)
    list(SORT libraries)
    string(MD5 key "${libraries};${definitions}")
    list(APPEND keys ${key})
    set_property(DIRECTORY APPEND PROPERTY KESTRIFY_PCH_GROUP_${key} ${test})
    set_property(DIRECTORY PROPERTY KESTRIFY_PCH_LIBRARIES_${key} "${libraries}")
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key ${keys})
    get_property(group DIRECTORY PROPERTY KESTRIFY_PCH_GROUP_${key})
    list(LENGTH group size)
    if(size LESS KESTRIFY_PCH_MIN_TESTS)
      continue()
    endif()
    get_property(libraries DIRECTORY PROPERTY KESTRIFY_PCH_LIBRARIES_${key})
    set(headers ${KESTRIFY_PCH_QT_CORE} ${KESTRIFY_PCH_QT_NETWORK} ${KESTRIFY_PCH_QT_TEST})
    if(libraries MATCHES "kestrify_ui|kestrify_app|Qt6::Quick")
      list(APPEND headers ${KESTRIFY_PCH_QT_QUICK})
    elseif(libraries MATCHES "kestrify_desktop|Qt6::Gui")
      list(APPEND headers ${KESTRIFY_PCH_QT_GUI})
    endif()
    foreach(test ${group})
      set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${test}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
    list(POP_FRONT group first)
    kestrify_precompile_headers(${first} ${headers})
    foreach(test ${group})
      target_precompile_headers(${test} REUSE_FROM ${first})
    endforeach()
  endforeach()
endfunction()
