# For the Windows cross build: run the built programs under Wine, in a
# prefix of this build's own. CMAKE_CROSSCOMPILING_EMULATOR then runs every
# test executable through tests/wine/wine.sh.in's script.
find_program(PAKMENDER_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PAKMENDER_WINE NAMES wine64 wine REQUIRED)
find_program(PAKMENDER_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PAKMENDER_WINESERVER NAMES wineserver REQUIRED)
set(PAKMENDER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PAKMENDER_WINESERVER_LOG ${CMAKE_BINARY_DIR}/wineserver.log)
configure_file(${PROJECT_SOURCE_DIR}/tests/wine/wine.sh.in ${CMAKE_BINARY_DIR}/wine.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine.sh)
