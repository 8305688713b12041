// A tiny stand-in game for the demo: a window that shows which version it is.
// Every demo version is this same program with a different version line appended
// to the file, so each has its own bytes and build id.

#include <SDL2/SDL.h>

#include <string>

#include "launcher/canvas/canvas.h"
#include "launcher/canvas/style.h"
#include "netwire/build/buildid.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

// Reads "AMBREVAST-DEMO-VERSION=..." from the end of the program's own file.
std::string ownVersion() {
  auto exe = platform::selfExePath();
  if (!exe) return "unknown";
  auto data = platform::readFile(*exe);
  if (!data) return "unknown";
  constexpr std::string_view marker = "AMBREVAST-DEMO-VERSION=";
  auto at = data->rfind(marker);
  if (at == std::string::npos) return "unknown";
  std::string v = data->substr(at + marker.size());
  if (auto nl = v.find('\n'); nl != std::string::npos) v.resize(nl);
  return v;
}

}  // namespace

int main() {
  const std::string version = ownVersion();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  const std::string title = "AMBREVAST " + version;
  SDL_Window* win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, 900, 600, SDL_WINDOW_RESIZABLE);
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  if (!ren) return 1;
  SDL_RenderSetLogicalSize(ren, 900, 600);
  SDL_Texture* tex =
      SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 900, 600);
  launcher::Canvas canvas;
  canvas.clear(launcher::RGBA{12, 8, 30, 255});
  canvas.draw("AMBREVAST", 450, 220, 48, launcher::col(launcher::style::kTitle, 1),
              launcher::Align::center);
  canvas.draw("version " + version, 450, 300, 24, launcher::col(launcher::style::kWarm, 1),
              launcher::Align::center);
  canvas.draw("this is the demo game: close the window to quit", 450, 360, 14,
              launcher::col(launcher::style::kDim, 0.8), launcher::Align::center);
  SDL_UpdateTexture(tex, nullptr, canvas.pixels(), canvas.stride());
  SDL_Event e;
  while (SDL_WaitEvent(&e)) {
    if (e.type == SDL_QUIT) break;
    SDL_RenderClear(ren);
    SDL_RenderCopy(ren, tex, nullptr, nullptr);
    SDL_RenderPresent(ren);
  }
  SDL_Quit();
  return 0;
}
