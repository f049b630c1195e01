/*
 * Runs a callable on a pthread with a requested stack size and blocks until it has finished.
 */
#include "helper_thread.h"

#include <pthread.h>

namespace korvane::host {

namespace {

void* runWork(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // A refused stack size skips pthread_create, so work never runs on a default stack.
  const bool made = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                    pthread_create(&thread, &attributes, &runWork, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) return false;
  // Joining keeps work, passed by address, alive while the thread uses it.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace korvane::host
