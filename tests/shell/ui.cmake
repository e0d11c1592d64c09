# window behaviour and tray: the rules over a fake window and clock, the tray over a fake
# StatusNotifierWatcher on a private session bus, and the real window under Xvfb.
quolm_add_test(NAME shell_windows_management_test SOURCES windows_management_test.cpp LIBS quolm_shell_ui
  quolm_test_support)
quolm_add_test(NAME shell_tray_test SOURCES tray_test.cpp LIBS quolm_shell_ui quolm_test_support)

# GUI tests: the real host with the fixture page, in their own X server and session bus.
function(quolm_add_shell_gui_test name source)
  quolm_add_test(NAME ${name} SOURCES ${source} shell_gui.cpp
    LIBS quolm_shell_ui quolm_host_gtk quolm_fixture_assets quolm_test_support
    LABELS gui TIMEOUT 120 WRAPPER ${PROJECT_SOURCE_DIR}/tests/host/run-gui)
  target_compile_definitions(${name} PRIVATE QUOLM_FAKE_SNI_WATCHER="$<TARGET_FILE:quolm-fake-sni-watcher>")
  add_dependencies(${name} quolm-fake-sni-watcher)
  # As the host's GUI tests: export no symbol to JavaScriptCore (see tests/host/gui-test.map).
  target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/tests/host/gui-test.map)
endfunction()
quolm_add_shell_gui_test(shell_tray_gui_test tray_gui_test.cpp)
quolm_add_shell_gui_test(shell_window_gui_test window_gui_test.cpp)

quolm_add_test(NAME shell_prevent_default_test SOURCES prevent_default_test.cpp LIBS quolm_prevent_default)
quolm_add_shell_gui_test(shell_prevent_default_gui_test prevent_default_gui_test.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
target_link_libraries(shell_prevent_default_gui_test PRIVATE quolm_prevent_default PkgConfig::XTST)

# Screenshots of the window's placement for a person to look at (not a test).
add_executable(quolm-shell-ui-demo ui_demo.cpp shell_gui.cpp)
target_link_libraries(quolm-shell-ui-demo PRIVATE quolm_shell_ui quolm_host_gtk quolm_fixture_assets GTest::gtest
                      quolm_test_support quolm_warnings)
target_compile_definitions(quolm-shell-ui-demo PRIVATE QUOLM_FAKE_SNI_WATCHER="$<TARGET_FILE:quolm-fake-sni-watcher>")
target_link_options(quolm-shell-ui-demo PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/tests/host/gui-test.map)
add_dependencies(quolm-shell-ui-demo quolm-fake-sni-watcher)
