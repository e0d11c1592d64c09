# window behaviour and tray: the rules over a fake window and clock, the tray over a fake
# StatusNotifierWatcher on a private session bus, and the real window under Xvfb.
quolm_add_test(NAME shell_windows_management_test SOURCES windows_management_test.cpp LIBS quolm_shell_ui)
quolm_add_test(NAME shell_tray_test SOURCES tray_test.cpp LIBS quolm_shell_ui)
