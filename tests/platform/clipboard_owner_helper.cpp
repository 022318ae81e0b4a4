// The "other application" of the clipboard tests: owns CLIPBOARD and offers
// several targets at once, which xclip cannot. With --hang it takes the
// clipboard and never answers a request; with --stay it keeps running (and
// its window) after another client took the clipboard over. Prints "ready" once it owns the
// clipboard and "served TARGET" after each answered request; exits when
// another client takes it over. With --burst it copies COUNT texts
// ("PREFIX 0", "PREFIX 1", ...) as UTF8_STRING, one every MS milliseconds,
// serving requests in between, then prints "done served=N late=M brief=B" and exits
// (benchmarks): N copies had their text read while they owned the clipboard,
// M requests came for a copy that had already lost it, and B copies were held
// for less than half the interval (the helper fell behind).
// With --incr BYTES it answers with values larger than BYTES in increments of
// BYTES (INCR), as toolkits do with large values.
//
//   clipboard_owner_helper [--hang] [--stay] [--incr BYTES] TARGET=TEXT | TARGET=@FILE ...
//   clipboard_owner_helper --burst COUNT MS PREFIX
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using Offers = std::map<std::string, std::string>;

// A value being handed over in increments: the requestor deletes each one.
struct Increments {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  const std::string* value = nullptr;
  size_t sent = 0;
  size_t step = 0;
  bool ended = false;
};

// The notice that ends a request, refusing it until a property is set.
XSelectionEvent reply_to(Display* d, const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = None;
  return reply;
}

// Answers one request from the offers (or with the target list), or refuses
// it; true when it was answered. A value above `incr` bytes starts `pending`.
bool answer(Display* d, const XSelectionRequestEvent& req, const Offers& offers, size_t incr = 0,
            Increments* pending = nullptr) {
  const Atom targets = XInternAtom(d, "TARGETS", False);
  XSelectionEvent reply = reply_to(d, req);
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
    } else if (incr > 0 && pending != nullptr && it->second.size() > incr) {
      XSelectInput(d, req.requestor, PropertyChangeMask);
      const long size = long(it->second.size());
      XChangeProperty(d, req.requestor, reply.property, XInternAtom(d, "INCR", False), 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
      *pending = {req.requestor, reply.property, req.target, &it->second, 0, incr, false};
    } else {
      XChangeProperty(d, req.requestor, reply.property, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->second.data()),
                      int(it->second.size()));
    }
  }
  XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
  return reply.property != None;
}

void refuse(Display* d, const XSelectionRequestEvent& req) {
  XSelectionEvent reply = reply_to(d, req);
  XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

// The server time now, read from a property change on `w` (what ICCCM asks
// owners to take the clipboard with); requests that come meanwhile are
// answered for the copy still current.
Time server_time(Display* d, Window w, Atom stamp, const Offers& offers, Time since,
                 int& late, bool& read) {
  const Atom text = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(d);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == PropertyNotify && ev.xproperty.atom == stamp) return ev.xproperty.time;
    if (ev.type == SelectionRequest) {
      const auto& req = ev.xselectionrequest;
      if (req.time != CurrentTime && req.time < since) {
        refuse(d, req);
        ++late;
      } else if (answer(d, req, offers) && req.target == text) {
        read = true;
      }
    }
  }
}

int burst(int count, int interval_ms, const std::string& prefix) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 3;
  // Two windows taken in turn, so every copy is a change of owner.
  const Window windows[2] = {XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0),
                             XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)};
  for (Window w : windows) XSelectInput(d, w, PropertyChangeMask);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom stamp = XInternAtom(d, "TANDRELL_HELPER_TIME", False);
  const Atom text = XInternAtom(d, "UTF8_STRING", False);
  std::printf("ready\n");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  // Copies whose text was handed out while they owned the clipboard, and
  // requests that named an earlier copy's time: they came after that copy
  // had lost the clipboard, so nobody could have read it any more (refused,
  // as ICCCM asks of an owner).
  int served = 0, late = 0, brief = 0;
  Offers offers;
  Time acquired = 0;
  bool read = false;
  for (int i = 0; i < count; ++i) {
    const Time now = server_time(d, windows[i % 2], stamp, offers, acquired, late, read);
    served += read ? 1 : 0;
    read = false;
    offers = {{"UTF8_STRING", prefix + " " + std::to_string(i)}};
    acquired = now;
    XSetSelectionOwner(d, clipboard, windows[i % 2], acquired);
    XFlush(d);
    const auto held_from = Clock::now();
    next += std::chrono::milliseconds(interval_ms);
    for (;;) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != SelectionRequest) continue;
        const auto& req = ev.xselectionrequest;
        if (req.time != CurrentTime && req.time < acquired) {
          refuse(d, req);
          ++late;
        } else if (answer(d, req, offers) && req.target == text) {
          read = true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, int(left));
    }
    // The helper itself fell behind its schedule and held this copy for less
    // than half the interval.
    if (Clock::now() - held_from < std::chrono::milliseconds(interval_ms) / 2) ++brief;
  }
  served += read ? 1 : 0;
  std::printf("done served=%d late=%d brief=%d\n", served, late, brief);
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--burst") {
    return burst(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  bool hang = false, stay = false;
  size_t incr = 0;
  Offers offers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hang") {
      hang = true;
      continue;
    }
    if (arg == "--incr" && i + 1 < argc) {
      incr = size_t(std::atol(argv[++i]));
      continue;
    }
    if (arg == "--stay") {
      stay = true;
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
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 4;
  std::printf("ready\n");
  std::fflush(stdout);

  Increments pending;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear && !stay) return 0;
    if (ev.type == PropertyNotify && pending.value != nullptr &&
        ev.xproperty.window == pending.requestor && ev.xproperty.atom == pending.property &&
        ev.xproperty.state == PropertyDelete) {
      if (pending.ended) {  // the empty increment was taken: done
        XSelectInput(d, pending.requestor, NoEventMask);
        pending = {};
        continue;
      }
      const size_t n = std::min(pending.step, pending.value->size() - pending.sent);
      XChangeProperty(d, pending.requestor, pending.property, pending.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(pending.value->data() + pending.sent),
                      int(n));
      XFlush(d);
      pending.sent += n;
      pending.ended = n == 0;
      continue;
    }
    if (ev.type != SelectionRequest || hang) continue;
    const XSelectionRequestEvent& req = ev.xselectionrequest;
    if (answer(d, req, offers, incr, &pending)) {
      char* name = XGetAtomName(d, req.target);
      std::printf("served %s\n", name != nullptr ? name : "?");
      std::fflush(stdout);
      if (name != nullptr) XFree(name);
    }
  }
}
