# The libraries that only a host or one kind of work needs, and the hosts built.
#
# ANSILINK_HOSTS lists the front ends: headless (always there, with the exports), terminal
# (terminfo through curses, in the module libansilink_terminfo.so that the executable loads when it
# describes a terminal; without it the terminal host is still there and writes xterm's
# sequences to every terminal), window (SDL2, built as the module libansilink_sdl.so), web (the page; only with
# emscripten's toolchain, scripts/web). The core (the virtual PC and the program, the renderers and
# the BinaryText and UTF-8 exports) needs none of the libraries below.
#
# Each of the others is ON (required), OFF (left out) or AUTO (used when found):
#   ANSILINK_PACKS  archives read as folders (libarchive, and zlib for its ZIP shortcut, in the
#                   module libansilink_packs.so that the executable loads when it meets a pack);
#                   without it every archive is a plain file, as under --strict
#   ANSILINK_MUSIC  the FM music (AdPlug and binio, in the module libansilink_music.so that the
#                   executable loads when the music is heard or recorded); without it the music is silent, or played
#                   from a recording where a host has one (the web page)
#   ANSILINK_PNG    --export=png (libdeflate and zlib, in the module libansilink_png.so that the
#                   executable loads for a PNG); without it that export says it is missing
# Their default is ON when every desktop host is built (the default build requires them all) and
# AUTO for a smaller set of hosts. The tests, benchmarks and tools need the whole build and are
# left out of a smaller one.
set(ANSILINK_HOSTS "headless;terminal;window" CACHE STRING "Hosts to build: headless, terminal, window, web")
if("web" IN_LIST ANSILINK_HOSTS AND NOT ANSILINK_HOSTS STREQUAL "web")
  message(FATAL_ERROR "the web host is built on its own: -DANSILINK_HOSTS=web")
endif()
set(ANSILINK_ALL_HOSTS FALSE)
if("terminal" IN_LIST ANSILINK_HOSTS AND "window" IN_LIST ANSILINK_HOSTS)
  set(ANSILINK_ALL_HOSTS TRUE)
endif()
if(ANSILINK_ALL_HOSTS)
  set(ansilink_feature_default ON)
else()
  set(ansilink_feature_default AUTO)
endif()
foreach(feature PACKS MUSIC PNG)
  set(ANSILINK_${feature} ${ansilink_feature_default} CACHE STRING "ON, OFF or AUTO")
  set_property(CACHE ANSILINK_${feature} PROPERTY STRINGS ON OFF AUTO)
endforeach()

find_package(PkgConfig)

# ansilink_want(FEATURE FOUND_VARIABLE WHAT): the feature's final ON/OFF in ANSILINK_HAVE_FEATURE,
# failing the configure when it is required and its library was not found.
function(ansilink_want feature found what)
  set(have OFF)
  if(ANSILINK_${feature} STREQUAL "ON")
    if(NOT ${found})
      message(FATAL_ERROR "ANSILINK_${feature}=ON needs ${what}, which was not found "
                          "(scripts/setup installs it; -DANSILINK_${feature}=OFF builds without it)")
    endif()
    set(have ON)
  elseif(ANSILINK_${feature} STREQUAL "AUTO" AND ${found})
    set(have ON)
  endif()
  set(ANSILINK_HAVE_${feature} ${have} PARENT_SCOPE)
  message(STATUS "ansilink: ${feature} ${have}")
endfunction()

# Quiet searches: a library left out is not looked for at all.
macro(ansilink_find_pkg prefix module)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
endmacro()

if(NOT ANSILINK_PACKS STREQUAL "OFF")
  ansilink_find_pkg(LIBARCHIVE libarchive)
  find_package(ZLIB QUIET)
endif()
set(ansilink_packs_found FALSE)
if(LIBARCHIVE_FOUND AND ZLIB_FOUND)
  set(ansilink_packs_found TRUE)
endif()
ansilink_want(PACKS ansilink_packs_found "libarchive and zlib")

if(NOT ANSILINK_MUSIC STREQUAL "OFF")
  ansilink_find_pkg(ADPLUG adplug)
endif()
ansilink_want(MUSIC ADPLUG_FOUND "AdPlug")

if(NOT ANSILINK_PNG STREQUAL "OFF")
  ansilink_find_pkg(LIBDEFLATE libdeflate)
  find_package(ZLIB QUIET)
endif()
set(ansilink_png_found FALSE)
if(LIBDEFLATE_FOUND AND ZLIB_FOUND)
  set(ansilink_png_found TRUE)
endif()
ansilink_want(PNG ansilink_png_found "libdeflate and zlib")

set(ANSILINK_HAVE_CURSES OFF)
if("terminal" IN_LIST ANSILINK_HOSTS)
  set(CURSES_NEED_WIDE TRUE)
  find_package(Curses REQUIRED)
  set(ANSILINK_HAVE_CURSES ON)
endif()
set(ANSILINK_HAVE_WINDOW OFF)
if("window" IN_LIST ANSILINK_HOSTS)
  find_package(SDL2 REQUIRED)
  set(ANSILINK_HAVE_WINDOW ON)
endif()
set(ANSILINK_HAVE_WEB OFF)
if("web" IN_LIST ANSILINK_HOSTS)
  if(NOT EMSCRIPTEN)
    message(FATAL_ERROR "the web host is built with emscripten's toolchain (scripts/web)")
  endif()
  set(ANSILINK_HAVE_WEB ON)
  # A stop ends the program with an exception, as on the desktop: catching needs them compiled in.
  add_compile_options(-fexceptions)
  add_link_options(-fexceptions)
endif()

set(ANSILINK_FULL_BUILD FALSE)
if(ANSILINK_ALL_HOSTS AND ANSILINK_HAVE_PACKS AND ANSILINK_HAVE_MUSIC AND ANSILINK_HAVE_PNG)
  set(ANSILINK_FULL_BUILD TRUE)
endif()
if(NOT ANSILINK_FULL_BUILD AND (ANSILINK_TESTS OR ANSILINK_BENCH OR ANSILINK_TOOLS))
  message(STATUS "ansilink: the tests, benchmarks and tools need every host and library: not built")
  set(ANSILINK_TESTS OFF)
  set(ANSILINK_BENCH OFF)
  set(ANSILINK_TOOLS OFF)
endif()
