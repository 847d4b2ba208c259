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

# A static PIE relocates itself at every start. Packed relative relocations (DT_RELR, which
# glibc's static PIE start-up applies from 2.36 on) make that table a few KiB instead of half a
# megabyte of RELA entries to read: a faster start and a smaller file. GNU ld packs them on
# x86-64 from 2.38 on but on aarch64 only from 2.41 on, after Debian 12's 2.40; there LLVM's
# linker links the program, found by GCC in a directory of the build that holds only it.
# (--fatal-warnings comes first: GNU ld warns of an -z option it does not know as it reads it.)
set(ZORVO_PACKED_RELOCATIONS)
if(ZORVO_HAS_STATIC_PIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
  check_cxx_source_compiles("int main() { return 0; }" ZORVO_LD_PACKS_RELOCATIONS)
  if(ZORVO_LD_PACKS_RELOCATIONS)
    set(ZORVO_PACKED_RELOCATIONS -Wl,-z,pack-relative-relocs)
  else()
    find_program(ZORVO_LLD ld.lld)
    if(ZORVO_LLD)
      set(lld_dir ${CMAKE_BINARY_DIR}/lld)
      file(MAKE_DIRECTORY ${lld_dir})
      file(CREATE_LINK ${ZORVO_LLD} ${lld_dir}/ld.lld SYMBOLIC)
      set(lld_options -B${lld_dir}/ -fuse-ld=lld -Wl,--pack-dyn-relocs=relr)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--fatal-warnings ${lld_options})
      check_cxx_source_compiles("int main() { return 0; }" ZORVO_LLD_PACKS_RELOCATIONS)
      if(ZORVO_LLD_PACKS_RELOCATIONS)
        set(ZORVO_PACKED_RELOCATIONS ${lld_options})
      endif()
    endif()
  endif()
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ZORVO_PACKED_RELOCATIONS)
    message(WARNING "neither ld nor ld.lld packs relative relocations for this target: the "
                    "program relocates itself from RELA entries")
  endif()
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
# one, with packed relative relocations where it has those) except in a sanitizer build,
# sections nothing refers to collected.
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
    target_link_options(${target} PRIVATE ${ZORVO_PACKED_RELOCATIONS})
    zorvo_static_link_messages(${target})
  else()
    target_link_options(${target} PRIVATE -static)
    zorvo_static_link_messages(${target})
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
