/* korvo: road-network routing library.
 *
 * Every export is declared here once, through KORVO_API. On 32-bit Windows the
 * exports use the standard-call convention under undecorated names, so that
 * Visual Basic, MapBasic and Avenue hosts can declare them by plain name.
 * Numbers are 32-bit signed integers unless stated; 16-bit flags travel in a
 * 32-bit slot of which only the low half counts.
 */
#ifndef KORVO_H
#define KORVO_H

#include <stdint.h>

#if defined(_WIN32)
#  define KORVO_CALL __stdcall
#  if defined(KORVO_BUILD)
#    define KORVO_DECLSPEC __declspec(dllexport)
#  else
#    define KORVO_DECLSPEC __declspec(dllimport)
#  endif
#else
#  define KORVO_CALL
#  define KORVO_DECLSPEC __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KORVO_EXTERN_C extern "C"
#else
#  define KORVO_EXTERN_C
#endif

#define KORVO_API(type) KORVO_EXTERN_C KORVO_DECLSPEC type KORVO_CALL

/* ---- error texts, generic settings ---- */
KORVO_API(const char*) ErrorMsg(int32_t code);
KORVO_API(void) ErrorMsgVB(int32_t code, char* buffer, int32_t n);
KORVO_API(void) SetDirectory(const char* directory);
KORVO_API(void) SetGISFormat(int32_t format);
KORVO_API(int32_t) GetGISFormat(void);

#endif /* KORVO_H */
