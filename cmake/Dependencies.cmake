set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(EXPAT REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(ZLIB REQUIRED)
pkg_check_modules(XIPH REQUIRED IMPORTED_TARGET flac ogg vorbis vorbisfile vorbisenc)
# The embeddable mDNS responder of the DNS-SD announcement.
pkg_check_modules(AVAHI_CORE REQUIRED IMPORTED_TARGET avahi-core)

# FindJNI wants JAVA_HOME; derive it from javac when unset.
if(NOT DEFINED ENV{JAVA_HOME})
  find_program(JAVAC_EXECUTABLE javac REQUIRED)
  get_filename_component(javac_real "${JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(javac_bin "${javac_real}" DIRECTORY)
  get_filename_component(java_home "${javac_bin}" DIRECTORY)
  set(ENV{JAVA_HOME} "${java_home}")
endif()
find_package(JNI REQUIRED)
