// Runs the page's script in the script engine's interpreter, without its
// just-in-time compilers. The strip's script is small and mostly calls into
// the engine (DOM, layout); compiling it bought no measurable speed, but the
// compilers' code, their profiling data and what each compilation leaves
// behind made the web process about 10 MB larger at the first show and grew
// it by about twice that over a few searches, which its 30-s memory check
// only gives back afterwards. Without them there is also no memory that is
// both writable and executable in the process that runs outside content.
#pragma once

namespace tandrell::platform {

// Switches the compilers off for this process and the WebKit processes it
// starts (JavaScriptCore reads its options from the environment when its
// first virtual machine starts), unless the user chose otherwise; the
// programs started for the user do not inherit it. Call first thing in main,
// before GTK or WebKit start and before any other thread runs.
void keep_script_jit_out();

// Has the script engine's collector mark the page's heap on one thread
// instead of one per core. The heap holds a few megabytes; every collection
// woke seven helper threads, dozens of times each, which is most of what the
// web process does in the seconds after the pointer comes to rest on a card
// (the collection of the garbage its drag picture left). Same rules as
// keep_script_jit_out().
void mark_script_heap_on_one_thread();

}  // namespace tandrell::platform
