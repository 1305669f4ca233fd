message(FATAL_ERROR "The package is built in a build configured for the C library's prefix "
  "(cmake --preset package, or -DCMAKE_INSTALL_PREFIX=/usr), where the converters go into "
  "the C library's own directory.")
