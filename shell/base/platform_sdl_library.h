// SDL's library, loaded by the backend when it first calls into SDL rather
// than with the program: `ravolta --version`, `--help`, a wrong option and
// a video export never load SDL and the fifty libraries under it. Every SDL
// function the backend calls is in the list below and reached through one
// table, each name standing for its entry (as OpenGL's loaders do it). The
// game does not link SDL, so a call missing from the list fails the build's
// link. Included by the backend's files, after <SDL.h>.
#pragma once
#include <SDL.h>

#define RAVOLTA_SDL_FUNCTIONS(X) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_Delay) \
    X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_FillRect) \
    X(SDL_GL_GetProcAddress) \
    X(SDL_GameControllerAddMapping) \
    X(SDL_GameControllerClose) \
    X(SDL_GameControllerGetAxis) \
    X(SDL_GameControllerGetButton) \
    X(SDL_GameControllerGetJoystick) \
    X(SDL_GameControllerMappingForGUID) \
    X(SDL_GameControllerNameForIndex) \
    X(SDL_GameControllerOpen) \
    X(SDL_GetCurrentAudioDriver) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) \
    X(SDL_GetHint) \
    X(SDL_GetNumVideoDrivers) \
    X(SDL_GetRendererInfo) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_GetTicks) \
    X(SDL_GetVideoDriver) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowSize) \
    X(SDL_GetWindowSurface) \
    X(SDL_Init) \
    X(SDL_InitSubSystem) \
    X(SDL_IsGameController) \
    X(SDL_JoystickClose) \
    X(SDL_JoystickGetAxis) \
    X(SDL_JoystickGetAxisInitialState) \
    X(SDL_JoystickGetDeviceGUID) \
    X(SDL_JoystickGetDeviceInstanceID) \
    X(SDL_JoystickGetGUIDFromString) \
    X(SDL_JoystickGetGUIDString) \
    X(SDL_JoystickInstanceID) \
    X(SDL_JoystickNameForIndex) \
    X(SDL_JoystickNumAxes) \
    X(SDL_JoystickOpen) \
    X(SDL_LockAudioDevice) \
    X(SDL_LockSurface) \
    X(SDL_Log) \
    X(SDL_MapRGB) \
    X(SDL_NumJoysticks) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) \
    X(SDL_Quit) \
    X(SDL_QuitSubSystem) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopy) \
    X(SDL_RenderPresent) \
    X(SDL_RenderSetIntegerScale) \
    X(SDL_RenderSetLogicalSize) \
    X(SDL_SetHint) \
    X(SDL_SetMainReady) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetTextureBlendMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowPosition) \
    X(SDL_SetWindowSize) \
    X(SDL_ShowCursor) \
    X(SDL_StartTextInput) \
    X(SDL_UnlockAudioDevice) \
    X(SDL_UnlockSurface) \
    X(SDL_UpdateTexture) \
    X(SDL_UpdateWindowSurface) \
    X(SDL_UpdateWindowSurfaceRects) \
    X(SDL_WaitEventTimeout) \
    X(SDL_WarpMouseInWindow) \
    X(SDL_WasInit) \
    X(SDL_free) \
    X(SDL_strcasecmp)

struct SdlLibrary {
#define RAVOLTA_SDL_ENTRY(name) decltype(&::name) name;
    RAVOLTA_SDL_FUNCTIONS(RAVOLTA_SDL_ENTRY)
#undef RAVOLTA_SDL_ENTRY
};

// Fills the table from `find` of each name; false, with `missing` set, at
// the first name it does not find. (Written before the names stand for
// their entries, below.)
inline bool fillSdlLibrary(SdlLibrary& table, void* (*find)(const char* name), const char*& missing) {
#define RAVOLTA_SDL_FIND(name)                                        \
    table.name = reinterpret_cast<decltype(table.name)>(find(#name)); \
    if (table.name == nullptr) {                                      \
        missing = #name;                                              \
        return false;                                                 \
    }
    RAVOLTA_SDL_FUNCTIONS(RAVOLTA_SDL_FIND)
#undef RAVOLTA_SDL_FIND
    return true;
}

// The table, SDL loaded at the first call. Where it cannot be (not
// installed, or older than the functions listed), the game says so in one
// line on standard error and ends with status 1.
const SdlLibrary& sdlLibrary();

#define SDL_CloseAudioDevice sdlLibrary().SDL_CloseAudioDevice
#define SDL_CreateRenderer sdlLibrary().SDL_CreateRenderer
#define SDL_CreateTexture sdlLibrary().SDL_CreateTexture
#define SDL_CreateWindow sdlLibrary().SDL_CreateWindow
#define SDL_Delay sdlLibrary().SDL_Delay
#define SDL_DestroyRenderer sdlLibrary().SDL_DestroyRenderer
#define SDL_DestroyTexture sdlLibrary().SDL_DestroyTexture
#define SDL_DestroyWindow sdlLibrary().SDL_DestroyWindow
#define SDL_FillRect sdlLibrary().SDL_FillRect
#define SDL_GL_GetProcAddress sdlLibrary().SDL_GL_GetProcAddress
#define SDL_GameControllerAddMapping sdlLibrary().SDL_GameControllerAddMapping
#define SDL_GameControllerClose sdlLibrary().SDL_GameControllerClose
#define SDL_GameControllerGetAxis sdlLibrary().SDL_GameControllerGetAxis
#define SDL_GameControllerGetButton sdlLibrary().SDL_GameControllerGetButton
#define SDL_GameControllerGetJoystick sdlLibrary().SDL_GameControllerGetJoystick
#define SDL_GameControllerMappingForGUID sdlLibrary().SDL_GameControllerMappingForGUID
#define SDL_GameControllerNameForIndex sdlLibrary().SDL_GameControllerNameForIndex
#define SDL_GameControllerOpen sdlLibrary().SDL_GameControllerOpen
#define SDL_GetCurrentAudioDriver sdlLibrary().SDL_GetCurrentAudioDriver
#define SDL_GetCurrentVideoDriver sdlLibrary().SDL_GetCurrentVideoDriver
#define SDL_GetDesktopDisplayMode sdlLibrary().SDL_GetDesktopDisplayMode
#define SDL_GetDisplayBounds sdlLibrary().SDL_GetDisplayBounds
#define SDL_GetDisplayUsableBounds sdlLibrary().SDL_GetDisplayUsableBounds
#define SDL_GetError sdlLibrary().SDL_GetError
#define SDL_GetHint sdlLibrary().SDL_GetHint
#define SDL_GetNumVideoDrivers sdlLibrary().SDL_GetNumVideoDrivers
#define SDL_GetRendererInfo sdlLibrary().SDL_GetRendererInfo
#define SDL_GetRendererOutputSize sdlLibrary().SDL_GetRendererOutputSize
#define SDL_GetTicks sdlLibrary().SDL_GetTicks
#define SDL_GetVideoDriver sdlLibrary().SDL_GetVideoDriver
#define SDL_GetWindowDisplayIndex sdlLibrary().SDL_GetWindowDisplayIndex
#define SDL_GetWindowFlags sdlLibrary().SDL_GetWindowFlags
#define SDL_GetWindowSize sdlLibrary().SDL_GetWindowSize
#define SDL_GetWindowSurface sdlLibrary().SDL_GetWindowSurface
#define SDL_Init sdlLibrary().SDL_Init
#define SDL_InitSubSystem sdlLibrary().SDL_InitSubSystem
#define SDL_IsGameController sdlLibrary().SDL_IsGameController
#define SDL_JoystickClose sdlLibrary().SDL_JoystickClose
#define SDL_JoystickGetAxis sdlLibrary().SDL_JoystickGetAxis
#define SDL_JoystickGetAxisInitialState sdlLibrary().SDL_JoystickGetAxisInitialState
#define SDL_JoystickGetDeviceGUID sdlLibrary().SDL_JoystickGetDeviceGUID
#define SDL_JoystickGetDeviceInstanceID sdlLibrary().SDL_JoystickGetDeviceInstanceID
#define SDL_JoystickGetGUIDFromString sdlLibrary().SDL_JoystickGetGUIDFromString
#define SDL_JoystickGetGUIDString sdlLibrary().SDL_JoystickGetGUIDString
#define SDL_JoystickInstanceID sdlLibrary().SDL_JoystickInstanceID
#define SDL_JoystickNameForIndex sdlLibrary().SDL_JoystickNameForIndex
#define SDL_JoystickNumAxes sdlLibrary().SDL_JoystickNumAxes
#define SDL_JoystickOpen sdlLibrary().SDL_JoystickOpen
#define SDL_LockAudioDevice sdlLibrary().SDL_LockAudioDevice
#define SDL_LockSurface sdlLibrary().SDL_LockSurface
#define SDL_Log sdlLibrary().SDL_Log
#define SDL_MapRGB sdlLibrary().SDL_MapRGB
#define SDL_NumJoysticks sdlLibrary().SDL_NumJoysticks
#define SDL_OpenAudioDevice sdlLibrary().SDL_OpenAudioDevice
#define SDL_PauseAudioDevice sdlLibrary().SDL_PauseAudioDevice
#define SDL_PollEvent sdlLibrary().SDL_PollEvent
#define SDL_Quit sdlLibrary().SDL_Quit
#define SDL_QuitSubSystem sdlLibrary().SDL_QuitSubSystem
#define SDL_RenderClear sdlLibrary().SDL_RenderClear
#define SDL_RenderCopy sdlLibrary().SDL_RenderCopy
#define SDL_RenderPresent sdlLibrary().SDL_RenderPresent
#define SDL_RenderSetIntegerScale sdlLibrary().SDL_RenderSetIntegerScale
#define SDL_RenderSetLogicalSize sdlLibrary().SDL_RenderSetLogicalSize
#define SDL_SetHint sdlLibrary().SDL_SetHint
#define SDL_SetMainReady sdlLibrary().SDL_SetMainReady
#define SDL_SetRenderDrawColor sdlLibrary().SDL_SetRenderDrawColor
#define SDL_SetTextureBlendMode sdlLibrary().SDL_SetTextureBlendMode
#define SDL_SetWindowFullscreen sdlLibrary().SDL_SetWindowFullscreen
#define SDL_SetWindowPosition sdlLibrary().SDL_SetWindowPosition
#define SDL_SetWindowSize sdlLibrary().SDL_SetWindowSize
#define SDL_ShowCursor sdlLibrary().SDL_ShowCursor
#define SDL_StartTextInput sdlLibrary().SDL_StartTextInput
#define SDL_UnlockAudioDevice sdlLibrary().SDL_UnlockAudioDevice
#define SDL_UnlockSurface sdlLibrary().SDL_UnlockSurface
#define SDL_UpdateTexture sdlLibrary().SDL_UpdateTexture
#define SDL_UpdateWindowSurface sdlLibrary().SDL_UpdateWindowSurface
#define SDL_UpdateWindowSurfaceRects sdlLibrary().SDL_UpdateWindowSurfaceRects
#define SDL_WaitEventTimeout sdlLibrary().SDL_WaitEventTimeout
#define SDL_WarpMouseInWindow sdlLibrary().SDL_WarpMouseInWindow
#define SDL_WasInit sdlLibrary().SDL_WasInit
#define SDL_free sdlLibrary().SDL_free
#define SDL_strcasecmp sdlLibrary().SDL_strcasecmp
