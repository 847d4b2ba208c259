# The release program is one static executable: no program interpreter and no shared library,
# so it runs on any Linux of its architecture whatever C library the host has. A static PIE
# keeps address-space randomisation. The sanitizer runtimes need the dynamic loader, so that
# build stays dynamic. Unused code and data are left out of the program.
include(CheckCXXSourceCompiles)

# Included before the targets are defined: every object gets its own sections.
add_compile_options(-ffunction-sections -fdata-sections)

if(NOT ZORVO_SANITIZE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" ZORVO_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()

# glibc notes every static link that uses getaddrinfo or dlopen; where the program uses them no
# shared library is ever loaded, so the link runs through a script that leaves out exactly
# those notes (it says why each one does not apply) and shows every other message.
# With ZORVO_WERROR any message it shows fails the link.
function(zorvo_static_link_messages target)
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/link-static.sh)
  if(ZORVO_WERROR)
    list(APPEND launcher --fatal-warnings)
  endif()
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${launcher})
endfunction()

# Links target as the release program is linked: static (a static PIE where the tool chain has
# one) except in a sanitizer build, sections nothing refers to collected.
function(zorvo_static_program target)
  if(ZORVO_SANITIZE)
    # The C++ runtime is linked in all the same.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  elseif(ZORVO_HAS_STATIC_PIE)
    # CMake's own PIE setting would add -pie after -static-pie and undo it; the objects are
    # position-independent all the same.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -static-pie)
    zorvo_static_link_messages(${target})
  else()
    target_link_options(${target} PRIVATE -static)
    zorvo_static_link_messages(${target})
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
