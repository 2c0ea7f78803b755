# AVI frames are decoded by FFmpeg's libraries behind the AVIFile layer. They
# are opened by soname when first needed, not linked: only their headers are
# used here, and configuring still needs the -dev packages.
pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libswscale libavutil)
target_include_directories(lumi_platform SYSTEM PUBLIC ${FFMPEG_INCLUDE_DIRS})
target_link_libraries(lumi_platform PUBLIC ${CMAKE_DL_LIBS})
# The screen saver is held off during slide shows over the session bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(lumi_platform PUBLIC Qt6::DBus)
