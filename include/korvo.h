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

/* ---- external IDs ---- */
KORVO_API(int32_t) ExternIDimport(const char* file);
KORVO_API(int32_t) ExternIDimport2(const char* table, const char* field, int32_t field_number);
KORVO_API(int32_t) ExternIDopen(int32_t flag);
KORVO_API(int32_t) ExternIDfindIndex(const char* id);
KORVO_API(const char*) ExternIDfindID(int32_t record);
KORVO_API(void) ExternIDfindIDVB(int32_t record, char* buffer, int32_t n);

/* ---- road names ---- */
KORVO_API(int32_t) RoadNameCreate(int32_t layer, const char* file);
KORVO_API(int32_t) RoadNameCreate2(int32_t layer, const char* table, const char* main_field,
                                   const char* alt_field, int32_t main_number, int32_t alt_number);
KORVO_API(int32_t) RoadNameLoad(int32_t layer, int32_t flag);
KORVO_API(void) RoadNameClose(int32_t layer);
KORVO_API(const char*) RoadName1_Get(int32_t layer, int32_t link, int32_t* error);
KORVO_API(const char*) RoadName2_Get(int32_t layer, int32_t id, int32_t* error);
KORVO_API(int32_t) RoadNameID_Get(int32_t layer, int32_t link);

#endif /* KORVO_H */
