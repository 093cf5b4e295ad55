// The one source of truth for which projects are open: at most one document per project,
// concurrent opens shared, an open that waits for a close of the same project, an open overtaken
// by a close torn down, and a document whose final save failed kept reachable.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/document.h"

namespace rk::project {

// Answered when an open fails.
class ProjectOpenError : public TavroError {
 public:
  explicit ProjectOpenError(const std::string& message)
      : TavroError("project_open", message, false) {}
};

class ProjectDocumentRegistry : public std::enable_shared_from_this<ProjectDocumentRegistry> {
 public:
  using DirFor = std::function<std::string(const ProjectId&)>;
  using ChildrenFactory = std::function<ProjectChildren(const ProjectId&)>;
  using OptionsFactory = std::function<ProjectDocumentOpts(const ProjectId&)>;

  static std::shared_ptr<ProjectDocumentRegistry> create(DirFor dirFor, ChildrenFactory children,
                                                         OptionsFactory options);

  // The open document (phase "open" or a retained "close-failed"), or none.
  DocumentPtr get(const ProjectId& id) const;
  // The open document, else the one in the middle of closing, else none.
  DocumentPtr getAuthority(const ProjectId& id) const;
  std::vector<DocumentPtr> listOpen() const;
  DocumentPtr firstCloseFailed() const;

  Future<DocumentPtr> open(const ProjectId& id);
  Future<CloseOutcome> close(const ProjectId& id);
  Future<CloseOutcome> retryClose(const ProjectId& id) { return close(id); }
  Future<Unit> discardClose(const ProjectId& id);
  void cancelClose(const ProjectId& id);
  // ok once no close is in progress and every close that ran succeeded.
  Future<CloseOutcome> whenIdle();

 private:
  struct PendingOpen {
    Future<DocumentPtr> run;
    std::shared_ptr<bool> doomed;
  };

  ProjectDocumentRegistry(DirFor dirFor, ChildrenFactory children, OptionsFactory options);
  void publish(const ProjectId& id, DocumentPtr doc);
  void unpublish(const ProjectId& id, const DocumentPtr& doc);
  Future<CloseOutcome> recordClose(const ProjectId& id, Future<CloseOutcome> run);
  static Task<DocumentPtr> openWork(std::shared_ptr<ProjectDocumentRegistry> self, ProjectId id,
                                    std::shared_ptr<bool> doomed);
  static Task<CloseOutcome> settle(std::shared_ptr<ProjectDocumentRegistry> self, ProjectId id,
                                   DocumentPtr doc, Future<CloseOutcome> closing);
  static Task<CloseOutcome> closeAfterOpen(std::shared_ptr<ProjectDocumentRegistry> self,
                                           ProjectId id, Future<DocumentPtr> opening);
  static Task<CloseOutcome> idleWork(std::shared_ptr<ProjectDocumentRegistry> self);

  DirFor dirFor_;
  ChildrenFactory childrenFor_;
  OptionsFactory optionsFor_;
  // Publication order is kept: "the first failed close" is the earliest one still retained.
  std::vector<std::pair<ProjectId, DocumentPtr>> open_;
  std::map<ProjectId, PendingOpen> pending_;
  std::map<ProjectId, Future<CloseOutcome>> closing_;
  std::map<ProjectId, DocumentPtr> closingDocs_;
};

}  // namespace rk::project
