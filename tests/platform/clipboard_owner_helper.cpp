// The "other application" of the clipboard tests: owns CLIPBOARD and offers
// several targets at once, which xclip cannot. With --hang it takes the
// clipboard and never answers a request. Prints "ready" once it owns the
// clipboard and "served TARGET" after each answered request; exits when
// another client takes it over.
//
//   clipboard_owner_helper [--hang] TARGET=TEXT | TARGET=@FILE ...
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool hang = false;
  std::map<std::string, std::string> offers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hang") {
      hang = true;
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::string value = arg.substr(eq + 1);
    if (value.starts_with('@')) {
      std::ifstream in(value.substr(1), std::ios::binary);
      value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    offers[arg.substr(0, eq)] = value;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 3;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 4;
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear) return 0;
    if (ev.type != SelectionRequest || hang) continue;
    const XSelectionRequestEvent& req = ev.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property != None ? req.property : req.target;
    if (req.target == targets) {
      std::vector<Atom> atoms = {targets};
      for (const auto& [name, value] : offers) atoms.push_back(XInternAtom(d, name.c_str(), False));
      XChangeProperty(d, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
    } else {
      char* name = XGetAtomName(d, req.target);
      auto it = offers.find(name != nullptr ? name : "");
      if (name != nullptr) XFree(name);
      if (it == offers.end()) {
        reply.property = None;
      } else {
        XChangeProperty(d, req.requestor, reply.property, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->second.data()),
                        int(it->second.size()));
      }
    }
    XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
    if (reply.property != None) {
      char* name = XGetAtomName(d, req.target);
      std::printf("served %s\n", name != nullptr ? name : "?");
      std::fflush(stdout);
      if (name != nullptr) XFree(name);
    }
  }
}
