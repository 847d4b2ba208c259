# The release program is one static executable: no program interpreter and no shared library,
# so it runs on any Linux of its architecture whatever C library the host has. A static PIE
# keeps address-space randomisation. The sanitizer runtimes need the dynamic loader, so that
# build stays dynamic.
include(CheckCXXSourceCompiles)

if(NOT ZORVO_SANITIZE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" ZORVO_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(ZORVO_HAS_STATIC_PIE)
    set_target_properties(zorvo-helper PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(zorvo-helper PRIVATE -static-pie)
  else()
    target_link_options(zorvo-helper PRIVATE -static)
  endif()
endif()

# Unused code and data are left out of the program.
target_compile_options(zorvo_core PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(zorvo-helper PRIVATE -ffunction-sections -fdata-sections)
target_link_options(zorvo-helper PRIVATE -Wl,--gc-sections)
