// Library entry point: the module keeps nothing outside its contexts, so it
// has nothing to set up or tear down when a process attaches or detaches.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
