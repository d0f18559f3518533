# Precompiled headers: the headers of the standard library, Qt, QCoro, nlohmann-json, GoogleTest and protobuf
# that nearly every source of a group includes are parsed once per group instead of once per source.
#
# GCC uses a precompiled header only in a source compiled with the same options, and with every macro that
# was defined when it was made defined the same way (-Winvalid-pch names the first that differs). Macros a
# source adds are harmless unless the headers read them. So each group's host is the target with the fewest
# definitions of the group, and the others reuse its header:
#   tv_core_machinery   its own (Qt Core, QCoro)
#   tv_app_core         every other library of app/: they link it PUBLIC, so they carry its definitions
#   tv_test_pch         every test executable (tests/support): links only what every test links, and drops
#                       the per-folder QT_TESTCASE_* definitions that Qt Test gives each target
#   tv_cloud, tv_firestore_proto  their own (many sources over the same headers)
# TV_PRECOMPILED_HEADERS=OFF builds without them (which also checks that every source includes what it uses).
# Off by default: measured on a busy machine they saved 22% of the compilers' user time but added as much
# system time loading the 100-220 MB headers, so a clean build was no faster. Turn them on where that differs.
option(TV_PRECOMPILED_HEADERS "Precompile the headers of Qt, QCoro, nlohmann-json and GoogleTest" OFF)

set(TV_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <utility> <variant> <vector>)
set(TV_PCH_MACHINERY_HEADERS ${TV_PCH_STD_HEADERS}
  <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QVariant>
  <QCoroTask>)
set(TV_PCH_APP_HEADERS ${TV_PCH_MACHINERY_HEADERS}
  <QDir> <QFile> <QFileInfo> <QUrl>
  <QImage> <QPainter> <QPixmap> <QWidget> <QLabel> <QPushButton> <QBoxLayout>
  <nlohmann/json.hpp>)
set(TV_PCH_TEST_HEADERS ${TV_PCH_APP_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
set(TV_PCH_CLOUD_HEADERS ${TV_PCH_STD_HEADERS} <condition_variable> <thread> <QObject> <QString> <QByteArray>)
set(TV_PCH_PROTO_HEADERS
  <google/protobuf/arena.h> <google/protobuf/descriptor.h> <google/protobuf/extension_set.h>
  <google/protobuf/generated_message_reflection.h> <google/protobuf/io/coded_stream.h> <google/protobuf/map.h>
  <google/protobuf/message.h> <google/protobuf/repeated_field.h> <google/protobuf/wire_format.h>
  <google/protobuf/struct.pb.h> <google/protobuf/timestamp.pb.h> <google/protobuf/wrappers.pb.h>)

if(TV_PRECOMPILED_HEADERS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# tv_precompile_headers(<host> <header list variable>): the host makes the group's precompiled header.
function(tv_precompile_headers host headers)
  if(TV_PRECOMPILED_HEADERS)
    target_precompile_headers(${host} PRIVATE ${${headers}})
  endif()
endfunction()

# tv_reuse_precompiled_headers(<target> <host>): the target's sources use the host's precompiled header.
function(tv_reuse_precompiled_headers target host)
  if(TV_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()
