# The warnings every build of the project's code is compiled with: the native
# one, the DOS image and the web module.
set(RIBBONMELT_WARNINGS -Wall -Wextra -Wpedantic)
