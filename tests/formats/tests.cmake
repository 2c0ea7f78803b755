# libtiff is the reference decoder the TIFF tests compare against.
target_link_libraries(${lib}_tests PRIVATE tiff)
