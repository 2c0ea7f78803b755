# AVI frames are decoded by FFmpeg's libraries behind the AVIFile layer.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
target_link_libraries(lumi_platform PUBLIC PkgConfig::FFMPEG)
# The screen saver is held off during slide shows over the session bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(lumi_platform PUBLIC Qt6::DBus)
