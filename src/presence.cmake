# Desktop presence: tray icon and menu, Alt+D, external links, notifications, launch at login,
# dialogs, process control, OS information, shell open and secrets.
# Included by src/CMakeLists.txt once torvex_core and torvex_platform exist.

set(TORVEX_PRESENCE_DIR ${CMAKE_CURRENT_LIST_DIR})

find_package(PkgConfig REQUIRED)
pkg_check_modules(TORVEX_PRESENCE_DEPS REQUIRED IMPORTED_TARGET
  gio-2.0 gtk+-3.0 x11 dbusmenu-glib-0.4 libsecret-1)

target_sources(torvex_core PRIVATE
  ${TORVEX_PRESENCE_DIR}/lib/presence/autostart.cpp
  ${TORVEX_PRESENCE_DIR}/lib/presence/deployment_id.cpp
  ${TORVEX_PRESENCE_DIR}/lib/presence/file_name.cpp
  ${TORVEX_PRESENCE_DIR}/lib/presence/opener.cpp
  ${TORVEX_PRESENCE_DIR}/lib/presence/os_info.cpp
  ${TORVEX_PRESENCE_DIR}/lib/presence/tray_text.cpp)

target_sources(torvex_platform PRIVATE
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/desktop_services.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/dialog_service.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/global_shortcut_portal.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/global_shortcut_x11.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/notification_service.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/presence_setup.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/secret_service.cpp
  ${TORVEX_PRESENCE_DIR}/platform/linux/presence/tray_icon.cpp)
target_link_libraries(torvex_platform PUBLIC PkgConfig::TORVEX_PRESENCE_DEPS)

# ---- Tests -----------------------------------------------------------------------------------
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(torvex_presence_tests
  ${TORVEX_PRESENCE_DIR}/tests/presence/autostart_test.cpp
  ${TORVEX_PRESENCE_DIR}/tests/presence/deployment_id_test.cpp
  ${TORVEX_PRESENCE_DIR}/tests/presence/file_name_test.cpp
  ${TORVEX_PRESENCE_DIR}/tests/presence/opener_test.cpp
  ${TORVEX_PRESENCE_DIR}/tests/presence/os_info_test.cpp
  ${TORVEX_PRESENCE_DIR}/tests/presence/tray_text_test.cpp)
target_link_libraries(torvex_presence_tests PRIVATE torvex_core GTest::gtest_main)
gtest_discover_tests(torvex_presence_tests TEST_PREFIX "presence." DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
