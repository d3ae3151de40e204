#pragma once
// The folders an apply renamed entries into or out of, each flushed once before the state names
// the release: on a file system that does not order its metadata, a power cut could otherwise
// leave the new state beside old names, or lose a moved file from both places.

#include <set>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/install/instance_state.hpp"

namespace halvenrod::core {

class FolderFlushes {
 public:
  // A folder an entry was renamed into, by this run or a killed one: it holds that entry now.
  void entered(std::string folder);
  // A folder of the quarantine a file was moved into, by this run or a killed one. The file is
  // the player's only copy, so every folder on its way from the instance folder is flushed too,
  // whoever made it: a run killed between making a folder and flushing the one that holds it
  // leaves that flush to the run that finishes its journal. The instance folder, last on that
  // way, is noted as "".
  void entered_quarantine(std::string folder);
  // A folder an entry was renamed out of. A file of the release may take its name later (a
  // player's folder named like that file goes to the quarantine); the flush passes over it then.
  void left(std::string folder);
  // left, for a folder an entry may have left (a killed run's move, a removal already gone):
  // noted only when a folder is still there.
  CoreResult<void> left_if_there(InstanceLock& lock, std::string folder);
  // Every folder of the transaction's quarantine, which files entered, and the folder of the
  // instance each mirrors, which they left: a killed run of this transaction may have made moves
  // that no name we hold records, and a power cut must not lose a file from both places. A
  // folder whose place in the instance a file holds now came whole, its insides unchanged: only
  // the folder it entered is noted, nothing inside it.
  CoreResult<void> note_quarantine(InstanceLock& lock, std::string_view transaction);
  // Flushes each folder noted once, on the flush threads; a failure names the folder.
  CoreResult<void> flush(InstanceLock& lock) const;

 private:
  std::set<std::string> entered_;
  std::set<std::string> left_;
};

}  // namespace halvenrod::core
