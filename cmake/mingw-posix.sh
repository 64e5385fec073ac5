#!/bin/sh
# Compiler and linker launcher for rukhost.exe: runs the command CMake gives with the -posix
# variant of the MinGW C++ compiler in place of the toolchain's (see windows-serve.cmake).
compiler=$1
shift
case $compiler in
  *-g++ | *-g++-win32) exec "${compiler%-win32}-posix" "$@" ;;
  *) exec "$compiler" "$@" ;;
esac
