# The one list of the project's sources, read by every build: the native
# one (CMakeLists.txt), the DOS image (hosts/dos, as part of it) and the web
# module (hosts/web/CMakeLists.txt, a project of its own). Paths are absolute.
get_filename_component(RIBBONMELT_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The program itself: the straightforward version of everything, the same
# for every machine it runs on; the real DOS machine runs it as it is.
set(RIBBONMELT_PROGRAM_SOURCES
  driver/driver.cpp
  machine/frames.cpp
  machine/services.cpp
  palette/palette.cpp
  ribbon/splat.cpp
  ribbon/segment.cpp
  ribbon/moving.cpp
  melt/melt.cpp)

# The fast versions of the hot operations and the table they are chosen in
# (machine/fast_paths.h), for the modelled PC only.
set(RIBBONMELT_FAST_SOURCES
  machine/fast_paths.cpp
  machine/cpu.cpp
  machine/frame_copy_fast.cpp
  ribbon/ribbon_fast.cpp
  melt/melt_fast.cpp
  melt/melt_simd128.cpp
  melt/undecided_draws.cpp)

# The modelled PC under the program, for every host but DOS.
set(RIBBONMELT_MODEL_SOURCES
  machine/model.cpp)

# What the hosts of the modelled PC share, on any system: key scripts, the
# run's parameters, links to a moment of a session, the rules of a scripted
# run and the DAC's colours.
set(RIBBONMELT_HOST_SHARED_SOURCES
  hosts/common/key_script.cpp
  hosts/common/parameters.cpp
  hosts/common/session_link.cpp
  hosts/common/replay.cpp
  hosts/common/dac_convert.cpp)

# What the POSIX hosts share besides: DOS files on the host's, PNG output and
# files that appear whole or not at all.
set(RIBBONMELT_HOST_POSIX_SOURCES
  hosts/common/posix_dos.cpp
  hosts/common/atomic_file.cpp
  hosts/common/png_writer.cpp
  hosts/common/version.cpp
  hosts/common/cli_help.cpp
  hosts/common/cli_words.cpp
  hosts/common/out_of_memory.cpp)

# The headless host: runs the program on the model from a key script.
set(RIBBONMELT_HEADLESS_SOURCES
  hosts/headless/headless.cpp)

foreach(list RIBBONMELT_PROGRAM_SOURCES RIBBONMELT_FAST_SOURCES RIBBONMELT_MODEL_SOURCES
             RIBBONMELT_HOST_SHARED_SOURCES RIBBONMELT_HOST_POSIX_SOURCES RIBBONMELT_HEADLESS_SOURCES)
  list(TRANSFORM ${list} PREPEND ${RIBBONMELT_ROOT}/)
endforeach()
