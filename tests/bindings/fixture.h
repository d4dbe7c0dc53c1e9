/* A few exports of every parameter kind; the sizes in fixture.nm are counted by hand. */
#define KORVO_API(type) type
KORVO_API(double) Route(const char* text, int32_t from, int32_t to);
KORVO_API(float) RouteA(int32_t unused, int32_t from, int32_t to);
KORVO_API(int32_t) Coordinate2Node(double x, double y, int32_t* node, double* distance);
KORVO_API(int32_t) Coordinate2NodeA(const char* x, const char* y, int32_t* node,
                                    float* distance);
KORVO_API(void) ErrorMsgVB(int32_t code, char* buffer, int32_t n);
KORVO_API(const char*) ErrorMsg(int32_t code);
KORVO_API(int32_t) IsoCostSave(int16_t links, int16_t nodes, int16_t unreached);
KORVO_API(int32_t) Location2CoordinateA(int32_t link, float position, char** x, char** y);
KORVO_API(double) NetworkLength(void);
KORVO_API(void) ShowProgress(int32_t flag, intptr_t window);
KORVO_API(void) SetProgressCallback(KorvoProgressCallback callback, void* user);
