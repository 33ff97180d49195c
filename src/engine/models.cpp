#include "engine/models.h"

namespace kova::models {

// The variant names are also the JSON form of each enumeration, so they must
// match the declarations letter for letter.

const char* to_string(SyncMode mode) {
  switch (mode) {
    case SyncMode::SafeBackup:
      return "SafeBackup";
    case SyncMode::ExactMirror:
      return "ExactMirror";
    case SyncMode::TwoWaySync:
      return "TwoWaySync";
  }
  return "SafeBackup";
}

const char* to_string(MissingFilePolicy policy) {
  switch (policy) {
    case MissingFilePolicy::RestoreToDestination:
      return "RestoreToDestination";
    case MissingFilePolicy::DeleteFromSource:
      return "DeleteFromSource";
  }
  return "RestoreToDestination";
}

const char* to_string(ActionKind action) {
  switch (action) {
    case ActionKind::CopyNew:
      return "CopyNew";
    case ActionKind::UpdateModified:
      return "UpdateModified";
    case ActionKind::DeleteTarget:
      return "DeleteTarget";
    case ActionKind::DeleteSource:
      return "DeleteSource";
    case ActionKind::SkipIdentical:
      return "SkipIdentical";
  }
  return "CopyNew";
}

}  // namespace kova::models
