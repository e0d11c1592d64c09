# window behaviour and tray: the main window's rules, the positioner, the tray and their GTK
# application (included by src/CMakeLists.txt). Linux only: the desktop host is GTK.
if(NOT QUOLM_WINDOWS)
  add_library(quolm_shell_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/positioner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_app_gtk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_management.cpp)
  target_include_directories(quolm_shell_ui PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quolm_shell_ui PUBLIC quolm_framework quolm_host_gtk PRIVATE quolm_icons quolm_warnings)
endif()
