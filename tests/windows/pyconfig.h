/* The interpreter's build settings as a Windows build of CPython 3.12 has
   them, for compiling the modules' sources with a MinGW cross-compiler on a
   machine that only has the Linux headers. Only what the headers consult:
   Windows type sizes (LLP64 / ILP32), no POSIX headers, symbols imported from
   the interpreter's DLL. Compile checks only: nothing built with it links. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#ifndef _WIN32
#error "this pyconfig.h is for Windows targets only"
#endif

#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL
#define PY_SUPPORT_TIER 1

#ifdef _WIN64
#define MS_WIN64
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define ALIGNOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#else
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#define SIZEOF_UINTPTR_T 4
#define ALIGNOF_SIZE_T 4
#define SIZEOF_TIME_T 8
#endif
#define MS_WIN32

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY SIZEOF_VOID_P
#define ALIGNOF_LONG 4
#define ALIGNOF_MAX_ALIGN_T 8
#define LONG_BIT 32
#define HAVE_WCHAR_H 1
#define HAVE_SSIZE_T 1
#define HAVE_STDARG_PROTOTYPES
#define STDC_HEADERS 1
#define HAVE_ERRNO_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_FCNTL_H 1
#define HAVE_PROCESS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_STRFTIME 1
#define HAVE_CLOCK 1
#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1
#define HAVE_DYNAMIC_LOADING
#define PY_HAVE_THREAD_NATIVE_ID
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define PY_FORMAT_SIZE_T "I"
#define Py_SOCKET_FD_CAN_BE_GE_FD_SETSIZE
#define WORD_BIT 32
#define PLATFORM "win32"

#endif /* Py_CONFIG_H */
