#include "tools/sim/Dot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/GenericIf.h"
#include "tools/sim/Report.h"

namespace KorvoSim {

namespace {

// How a reactor uses a directory; emit picks the arrow's direction and colour from it.
enum class Use { reads, writes, readsWrites };

// Members of a keyed collection of child reactors, by slice name in natural order.
std::vector<std::pair<std::string, Reflected>> sorted(const Reflected& r, const char* attr) {
  auto out = r.members(attr);
  std::sort(out.begin(), out.end(),
            [](const auto& x, const auto& y) { return sliceNameLess(x.first, y.first); });
  return out;
}

// The directory a reactor's attribute holds (null when empty).
const Orv::Entity* dirOf(const Reflected& r, const char* attr) { return r.attr(attr).entity(); }

class Picture {
 public:
  Picture(const Chassis& c, DotDetail detail, std::size_t intfLimit)
      : c_(c), full_(detail == DotDetail::full), intfLimit_(intfLimit) {
    // Must come before any reactor is visited: dirNode looks directories up by pointer, and one
    // not registered yet would land in the "other" cluster under its full name.
    nameDirs();
  }

  void draw(std::ostream& out) {
    // An attribute that is not instantiated gives an empty view, so its reactor is left out of the
    // picture; the same test guards the other five.
    if (const Reflected r = c_.reactor("allEthReactor")) {
      const auto id = reactor("allEthReactor", "AllEthReactor", top("allEthReactor"));
      use(id, dirOf(r, "configIn"), Use::reads);
      use(id, dirOf(r, "statusIn"), Use::reads);
      use(id, dirOf(r, "configOut"), Use::writes);
      use(id, dirOf(r, "statusOut"), Use::writes);
    }
    if (const Reflected r = c_.reactor("ethConfigReactor")) {
      const auto id =
          reactor("ethConfigReactor", "AllEthPhyIntfConfigDirReactor", top("ethConfigReactor"));
      use(id, dirOf(r, "configDir"), Use::reads);
      use(id, dirOf(r, "allEthConfigDir"), Use::writes);
      use(id, dirOf(r, "allIntfConfigDir"), Use::writes);
    }
    if (const Reflected r = c_.reactor("ethPhyInfStatusSliceDirReactor")) statusReactors(r);
    if (const Reflected r = c_.reactor("ethPhyInfConfigSliceDirReactor")) configReactors(r);
    if (const Reflected r = c_.reactor("ethOperStatusReactor")) {
      const auto id = reactor("ethOperStatusReactor", "EthPhyIntfStatusDirOperStatusReactor",
                              top("ethOperStatusReactor"));
      // A platform reactor: read through its own type.
      using Oper = EthIntf::EthPhyIntfStatusDirOperStatusReactor;
      const auto* oper = static_cast<const Oper*>(r.adapter()->voidPtrIs(Orv::recordOf<Oper>()));
      use(id, oper->notifier(), Use::reads);
    }
    if (const Reflected r = c_.reactor("allIntfCounterReactor")) counterReactors(r);
    emit(out);
  }

 private:
  // A drawn reactor or directory. In the shape picture one node stands for
  // every member of a kind (every slice's status reactor, say): `count`
  // members, named after `unit`, and `example`, the first of them in natural
  // order with a name rather than a number.
  struct Node {
    // node() assigns the id; group is the name of the cluster that emit prints the node in.
    std::string id, kind, type, group;
    // unit is a plural such as "slices", and empty for a node that stands for a single thing,
    // which then shows no count.
    std::string unit, example;
    std::size_t count = 1;

    // One short line each: the kind, what it stands for, the type.
    std::string label() const {
      std::string l = kind;
      if (!unit.empty())
        l += "\\n" + std::to_string(count) + " " +
             (count == 1 ? unit.substr(0, unit.size() - 1) : unit) + ", e.g. " + example;
      return type.empty() ? l : l + "\\n" + type;
    }
  };
  using Index = std::map<std::string, std::size_t>;  // node key -> position

  // An empty string is not a number here, so a node without an example never has it replaced.
  static bool onlyDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  }

  // The node of `key` in `list`, created on first use and counted after that.
  static std::size_t node(std::vector<Node>& list, Index& index, const std::string& key,
                          const char* prefix, Node n) {
    if (auto it = index.find(key); it != index.end()) {
      Node& kind = list[it->second];
      ++kind.count;
      // A named slice (Linecard3) says more than a supervisor's number (1).
      if (onlyDigits(kind.example) && !onlyDigits(n.example)) kind.example = n.example;
      return it->second;
    }
    // The id is the prefix plus the position, as in d0, d1. Nodes are never removed, so positions
    // stay valid, whereas a pointer into the list could dangle after the push_back below.
    n.id = prefix + std::to_string(list.size());
    index.emplace(key, list.size());
    list.push_back(std::move(n));
    return list.size() - 1;
  }

  static std::string top(const char* attr) { return std::string("cluster_") + attr; }

  // Names every directory of the database tree that a reactor may hold.
  void nameDirs() {
    for (auto it = c_.root->entityPtrs().begin(); it; ++it) {
      const std::string name = it.key().stringValue();
      // The three slice directories are compared by identity, not by name, and share a cluster
      // with the per-slice kinds of the shape picture.
      const bool slices = it.value().get() == c_.statusSliceDir.get() ||
                          it.value().get() == c_.configSliceDir.get() ||
                          it.value().get() == c_.counterSliceDir.get();
      dir(it.value().get(), name, slices ? "cluster_sliceDirs" : "cluster_system");
    }
    const P<Interface::EthIntfConfigDir> ethConfig = c_.ethConfig();
    const P<Interface::EthIntfStatusDir> ethStatus = c_.ethStatus();
    dir(ethConfig.get(), "eth/config", "cluster_system");
    dir(ethStatus.get(), "eth/status", "cluster_system");
    for (const Orv::Entity* e : std::initializer_list<const Orv::Entity*>{
             c_.allEthPhyIntfStatusDir.get(), ethStatus.get(), c_.allIntfStatusDir.get(),
             c_.ethPhyIntfStatusLocalDir.get(), c_.ethIntfStatusLocalDir.get(),
             c_.allIntfStatusLocalDir.get()}) {
      // Regroups nodes that exist already. This relies on the calls above having registered each
      // of these directories, since dirs_[e] on an unknown pointer would insert position 0 and
      // move the wrong node.
      statusGroup_.insert(e);
      nodes_[dirs_[e]].group = "cluster_statuses";
    }
    // The union of the names in the three slice directories, so a slice that has only a config
    // directory is drawn as well. The set's order also decides which slice a shared node meets
    // first and takes as its example.
    std::set<std::string, decltype(&sliceNameLess)> names(&sliceNameLess);
    for (const Orv::Dir* d :
         {c_.statusSliceDir.get(), c_.configSliceDir.get(), c_.counterSliceDir.get()})
      for (auto it = d->entityPtrs().begin(); it; ++it) names.insert(it.key().stringValue());
    for (const auto& s : names) {
      if (auto d = c_.statusDir(s)) sliceDir(d.get(), "statusSlice/", s);
      if (auto d = c_.configDir(s)) sliceDir(d.get(), "configSlice/", s);
      if (auto d = c_.counterDir(s)) {
        sliceDir(d.get(), "counterSlice/", s);
        // The shared-memory manager gets a node of its own, because the counter reactors write to
        // it and not to the counter directory.
        if (d->shmemMan()) sliceDir(d->shmemMan().get(), "counterSlice/", s, "/shmem");
        // Interface counter directories are only remembered here with their slice and interface
        // names; dirNode makes a node for one when a reactor turns out to use it.
        for (auto it = d->intfCounterDirs().begin(); it; ++it)
          intfCounterDirs_[it.value().get()] = {s, it.key().stringValue().stringValue()};
      }
    }
  }

  static std::string sliceGroup(const std::string& slice) { return "cluster_slice_" + slice; }

  // For a directory that stands alone: the label serves as the lookup key too, and with no unit
  // the node shows no count.
  std::string dir(const Orv::Entity* e, const std::string& label, const std::string& group) {
    return dir(e, label, {"", label, "", group, "", ""});
  }

  // A directory of one slice (or, with `intf`, of one interface of it): its
  // own node in the full picture, its kind's in the shape picture.
  std::string sliceDir(const Orv::Entity* e, const std::string& prefix, const std::string& slice,
                       const std::string& suffix = "", const std::string& intf = "") {
    if (full_)
      return dir(e, prefix + slice + suffix + (intf.empty() ? "" : "/" + intf), sliceGroup(slice));
    const std::string kind = prefix + "<slice>" + suffix + (intf.empty() ? "" : "/<interface>");
    // Drawn under the directory that holds it: statusSlice/<slice> under statusSlice.
    const std::string parent =
        suffix.empty() && intf.empty() ? prefix.substr(0, prefix.size() - 1) : prefix + "<slice>";
    if (std::find(holds_.begin(), holds_.end(), std::pair(parent, kind)) == holds_.end())
      holds_.emplace_back(parent, kind);
    return dir(e, kind,
               {"", kind, "", "cluster_sliceDirs", intf.empty() ? "slices" : "interfaces",
                intf.empty() ? slice : intf});
  }

  std::string dir(const Orv::Entity* e, const std::string& key, Node n) {
    // An entity already known keeps its first node and label and is not counted again. Only a new
    // entity reaches node(), where a key seen before raises the count.
    if (auto it = dirs_.find(e); it != dirs_.end()) return nodes_[it->second].id;
    dirs_[e] = node(nodes_, dirIndex_, key, "d", std::move(n));
    return nodes_[dirs_[e]].id;
  }

  // The node of a directory a reactor holds; one the tree does not name gets its full name.
  std::string dirNode(const Orv::Entity* e) {
    if (auto it = dirs_.find(e); it != dirs_.end()) return nodes_[it->second].id;
    // Looked up second because these directories have no node until a reactor first holds them;
    // sliceDir then registers the entity, so the next lookup ends at the test above.
    if (auto it = intfCounterDirs_.find(e); it != intfCounterDirs_.end())
      return sliceDir(e, "counterSlice/", it->second.first, "", it->second.second);
    return dir(e, e->fullName().stringValue(), "cluster_other");
  }

  // A reactor: `kind` is its agent attribute or child collection, `member` its
  // key there (none for the agent's own six), `unit` what the members are.
  std::string reactor(const std::string& kind, const std::string& type, const std::string& group,
                      const std::string& member = "", const std::string& unit = "") {
    // The agent's own reactors have no member key and are labelled by attribute alone; a child
    // reads like "statusDirSm Linecard3".
    const std::string label = member.empty() ? kind : kind + " " + member;
    // The list's size in the key makes each key new, so node() never merges here.
    if (full_)  // every reactor its own node, even where two labels agree
      return reactors_[node(reactors_, reactorIndex_,
                            label + "#" + std::to_string(reactors_.size()), "r",
                            {"", label, type, group, "", ""})]
          .id;
    // The key is the kind alone, so members of one collection fall together and the type and group
    // of the first one stand for them all.
    return reactors_[node(reactors_, reactorIndex_, kind, "r",
                          {"", kind, type, group, member.empty() ? "" : unit, member})]
        .id;
  }

  // Members of a kind share their ids in the shape picture, so the same pair arrives once per
  // member and is kept once.
  void owns(const std::string& parent, const std::string& child) {
    if (std::find(owned_.begin(), owned_.end(), std::pair(parent, child)) == owned_.end())
      owned_.emplace_back(parent, child);
  }

  // A null directory adds no edge, which lets callers pass on whatever an attribute holds without
  // testing it.
  void use(const std::string& r, const Orv::Entity* d, Use u) {
    if (!d) return;
    const std::string n = dirNode(d);
    auto& uses = uses_[r];
    // Node and use together identify an edge, so a reactor that reads and writes a directory
    // through two calls gets two edges.
    for (const auto& x : uses)
      if (x.node == n && x.use == u) return;  // a kind's members share their edges
    uses.push_back({n, u, d});
  }

  // Draws the slice-directory reactor and one child per slice. Parent and children both go through
  // statusWrites, so each can have its edges to the published statuses folded into one by emit.
  void statusReactors(const Reflected& r) {
    const std::string g = top("ethPhyInfStatusSliceDirReactor");
    const auto id = reactor("ethPhyInfStatusSliceDirReactor", "EthPhyIntfStatusSliceDirReactor", g);
    use(id, dirOf(r, "ethPhyIntfStatusSliceDir"), Use::reads);
    // Watched too; missing slices are created there.
    use(id, dirOf(r, "ethPhyIntfConfigSliceDir"), Use::readsWrites);
    statusWrites(id, r);
    for (const auto& [slice, m] : sorted(r, "statusDirSm")) {
      const auto child = reactor("statusDirSm", "EthPhyIntfStatusDirReactor", g, slice, "slices");
      owns(id, child);
      use(child, dirOf(m, "ethPhyIntfStatusDir"), Use::reads);
      use(child, dirOf(m, "allEthPhyIntfConfigDir"), Use::reads);
      use(child, dirOf(m, "ethPhyIntfConfigDir"), Use::writes);  // "Korvo" requests
      statusWrites(child, m);
    }
  }

  // The six published-status directories a status reactor writes.
  void statusWrites(const std::string& id, const Reflected& r) {
    for (const char* attr :
         {"allEthPhyIntfStatusDir", "ethPhyIntfStatusLocalDir", "allEthIntfStatusDir",
          "allIntfStatusDir", "allEthIntfStatusLocalDir", "allIntfStatusLocalDir"})
      use(id, dirOf(r, attr), Use::writes);
  }

  // Same scheme as statusReactors: the parent reads the slice directory, and each child in reqSm
  // works on its own slice's config directory and writes the system-wide one.
  void configReactors(const Reflected& r) {
    const std::string g = top("ethPhyInfConfigSliceDirReactor");
    const auto id = reactor("ethPhyInfConfigSliceDirReactor", "EthPhyIntfConfigSliceDirReactor", g);
    use(id, dirOf(r, "ethPhyIntfConfigSliceDir"), Use::reads);
    for (const auto& [slice, m] : sorted(r, "reqSm")) {
      const auto child = reactor("reqSm", "EthPhyIntfConfigDirRequestReactor", g, slice, "slices");
      owns(id, child);
      use(child, dirOf(m, "ethPhyIntfConfigDir"), Use::readsWrites);
      use(child, dirOf(m, "allEthPhyIntfConfigDir"), Use::writes);
    }
  }

  // The shared-memory manager of a slice counter directory a reactor holds.
  static const Orv::Entity* shmemOf(const Reflected& r, const char* attr) {
    const auto* d = r.object<Interface::AllEthIntfCounterDir>(attr);
    // Null when the attribute is empty or the directory has no manager; use() then adds no edge.
    return d ? d->shmemMan().get() : nullptr;
  }

  void counterReactors(const Reflected& r) {
    const std::string g = top("allIntfCounterReactor");
    const auto id = reactor("allIntfCounterReactor", "AllEthIntfCounterReactor", g);
    use(id, dirOf(r, "counterIn"), Use::reads);
    use(id, dirOf(r, "counterOut"), Use::writes);  // sweeps pointers no slice lists
    for (const auto& [sliceName, slice] : sorted(r, "sliceSm")) {
      const auto child =
          reactor("sliceSm", "AllEthIntfCounterSliceReactor", g, sliceName, "slices");
      owns(id, child);
      use(child, dirOf(slice, "counterIn"), Use::reads);
      use(child, dirOf(slice, "counterOut"), Use::writes);
      // The keys arrive as text and are parsed back to interface ids, so that the sort follows the
      // ids' own order and not the text's.
      std::vector<std::pair<Pomix::IntfId, Reflected>> members;
      for (const auto& [intf, m] : slice.members("intfCounterSm"))
        members.emplace_back(Pomix::IntfId(intf), m);
      std::sort(members.begin(), members.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
      // Only the full picture needs the limit, as the shape picture merges these reactors anyway.
      // With a limit of 8, eight interfaces are drawn one by one and nine become one node labelled
      // "intfCounterSm: 9 reactors" with the first and last interface below. More members than the
      // limit also means at least one, so front() and back() are valid.
      if (full_ && members.size() > intfLimit_) {
        const auto group = reactor("intfCounterSm: " + std::to_string(members.size()) + " reactors",
                                   members.front().first.stringValue().stringValue() + " .. " +
                                       members.back().first.stringValue().stringValue(),
                                   g);
        owns(child, group);
        use(group, dirOf(slice, "counterIn"), Use::reads);  // the interfaces' counter directories
        use(group, shmemOf(slice, "counterIn"), Use::writes);
        // Skipping the loop below also keeps the interfaces' counter directories out of the
        // picture, since they get nodes only when used.
        continue;
      }
      for (const auto& [intf, ir] : members) {
        const auto leaf = reactor("intfCounterSm", "AllEthIntfCounterSliceIntfCounterReactor", g,
                                  intf.stringValue().stringValue(), "interfaces");
        owns(child, leaf);
        use(leaf, dirOf(ir, "intfCounterDir"), Use::reads);
        use(leaf, shmemOf(ir, "allIntfCounterDir"), Use::writes);
      }
    }
  }

  // One edge of a reactor. node is the id to print; dir is the entity that first led to it, kept
  // so that emit can ask whether it belongs to the published statuses.
  struct Use1 {
    std::string node;
    Use use;
    const Orv::Entity* dir;
  };

  bool isSliceDir(const std::string& node) const {
    for (const auto& n : nodes_)
      if (n.id == node)
        return n.group == "cluster_sliceDirs" || n.group.rfind("cluster_slice_", 0) == 0;
    return false;
  }

  // Top to bottom: the slice directories, the reactors, the system-wide
  // directories. An edge is laid out from the slice side down whichever way
  // the data flows; its arrowheads show the flow (dir=back: up the page).
  void edge(std::ostream& out, const std::string& reactor, const std::string& dir, Use u,
            const char* extra = "") {
    const bool sliceSide = isSliceDir(dir);
    const std::string& from = sliceSide ? dir : reactor;
    const std::string& to = sliceSide ? reactor : dir;
    out << "  " << from << " -> " << to << " [color=";
    switch (u) {
      case Use::reads:
        out << "steelblue" << (sliceSide ? "" : ", dir=back");
        break;
      case Use::writes:
        out << "firebrick" << (sliceSide ? ", dir=back" : "");
        break;
      case Use::readsWrites:
        out << "\"firebrick:steelblue\", dir=both";
        break;
    }
    out << extra << "];\n";
  }

  // Invisible edges and ranks that keep the three bands apart: the reactors
  // that use no slice directory below those that do, and the system-wide
  // directories in two rows (the published statuses last) below every reactor.
  void bands(std::ostream& out, std::map<std::string, std::vector<const Node*>>& dirGroups) {
    std::set<std::string> parents, sliceSide;
    for (const auto& [parent, child] : owned_) parents.insert(parent);
    for (const auto& [r, uses] : uses_)
      for (const auto& u : uses)
        if (isSliceDir(u.node)) sliceSide.insert(r);
    const auto row = [&](const std::vector<const Node*>& ns) {
      if (ns.empty()) return;
      out << "  { rank=same;";
      for (const Node* n : ns) out << ' ' << n->id << ';';
      out << " }\n";
    };
    const auto& system = dirGroups["cluster_system"];
    const auto& statuses = dirGroups["cluster_statuses"];
    row(system);
    row(statuses);
    if (!system.empty() && !statuses.empty())
      out << "  " << system.front()->id << " -> " << statuses.front()->id << " [style=invis];\n";
    // The slice directories above every reactor: each that holds none of the
    // others above each reactor that no reactor owns.
    std::set<std::string> holders;
    for (const auto& [parent, child] : holds_)
      if (auto p = dirIndex_.find(parent); p != dirIndex_.end())
        holders.insert(nodes_[p->second].id);
    for (const auto& d : nodes_)
      if (isSliceDir(d.id) && !holders.count(d.id))
        for (const auto& r : reactors_)
          if (!owned(r.id)) out << "  " << d.id << " -> " << r.id << " [style=invis];\n";
    for (const auto& r : reactors_) {
      if (parents.count(r.id)) continue;  // a leaf of the reactors
      if (!system.empty())
        out << "  " << r.id << " -> " << system.front()->id << " [style=invis];\n";
      if (!sliceSide.count(r.id)) continue;
      for (const auto& s : reactors_)
        if (!sliceSide.count(s.id) && !owned(s.id))
          out << "  " << r.id << " -> " << s.id << " [style=invis];\n";
    }
  }

  bool owned(const std::string& reactor) const {
    return std::any_of(owned_.begin(), owned_.end(),
                       [&](const auto& o) { return o.second == reactor; });
  }

  void emit(std::ostream& out) {
    out << "digraph korvo {\n"
           "  graph [rankdir=TB, compound=true, newrank=true, nodesep=0.1, ranksep=0.5, "
           "fontname=\"Helvetica\", fontsize=15, label=\"agent "
        << c_.agent->name()
        << ": reactors (boxes) and the directories (folders) they read (blue)\\n"
           "and write (red); dashed: child reactors; gray: a directory's members\"];\n"
           "  node [fontname=\"Helvetica\", fontsize=14, margin=\"0.08,0.03\"];\n"
           "  edge [arrowsize=0.7];\n";
    // Reactors, one cluster per agent attribute (a box around them all would
    // keep the bands from lining up).
    std::map<std::string, std::vector<const Node*>> byGroup;
    for (const auto& n : reactors_) byGroup[n.group].push_back(&n);
    for (const auto& [g, ns] : byGroup) {
      out << "  subgraph " << g << " {\n    label=\"\"; style=dashed; color=gray70;\n";
      for (const Node* n : ns)
        out << "    " << n->id << " [label=\"" << n->label()
            << "\", shape=box, style=\"rounded,filled\", fillcolor=lightyellow];\n";
      out << "  }\n";
    }
    // Directories: the slice directories (per slice in the full picture), system-wide ones
    // with the published statuses.
    std::map<std::string, std::vector<const Node*>> dirGroups;
    for (const auto& n : nodes_) dirGroups[n.group].push_back(&n);
    const auto nodesOf = [&](const std::string& g, const char* indent) {
      for (const Node* n : dirGroups[g])
        out << indent << n->id << " [label=\"" << n->label()
            << "\", shape=folder, style=filled, fillcolor=lightcyan];\n";
    };
    out << "  subgraph cluster_slices {\n    label=\"slice directories\"; color=gray40;\n";
    nodesOf("cluster_sliceDirs", "    ");
    std::vector<std::string> slices;
    for (const auto& [g, ns] : dirGroups)
      if (g.rfind("cluster_slice_", 0) == 0) slices.push_back(g.substr(14));
    std::sort(slices.begin(), slices.end(), sliceNameLess);
    for (const auto& slice : slices) {
      out << "    subgraph \"" << sliceGroup(slice) << "\" {\n      label=\"" << slice
          << "\"; style=dashed;\n";
      nodesOf(sliceGroup(slice), "      ");
      out << "    }\n";
    }
    out << "  }\n";
    out << "  subgraph cluster_system {\n    label=\"system-wide directories\"; color=gray40;\n";
    nodesOf("cluster_system", "    ");
    out << "    subgraph cluster_statuses {\n      label=\"published statuses\"; style=dashed;\n";
    nodesOf("cluster_statuses", "      ");
    out << "    }\n  }\n";
    if (!dirGroups["cluster_other"].empty()) {
      out << "  subgraph cluster_other {\n    label=\"other\";\n";
      nodesOf("cluster_other", "    ");
      out << "  }\n";
    }
    for (const auto& [parent, child] : holds_) {
      const auto p = dirIndex_.find(parent), c = dirIndex_.find(child);
      if (p != dirIndex_.end() && c != dirIndex_.end())
        out << "  " << nodes_[p->second].id << " -> " << nodes_[c->second].id
            << " [color=gray70, arrowhead=none];\n";
    }
    for (const auto& [parent, child] : owned_)
      out << "  " << parent << " -> " << child << " [style=dashed, color=gray50];\n";
    bands(out, dirGroups);
    const std::string statusAnchor = nodes_[dirs_[c_.allEthPhyIntfStatusDir.get()]].id;
    for (const auto& [r, uses] : uses_) {
      std::size_t statusWrites = 0;
      for (const auto& u : uses) statusWrites += u.use == Use::writes && statusGroup_.count(u.dir);
      const bool collapse = statusWrites == statusGroup_.size();
      if (collapse) edge(out, r, statusAnchor, Use::writes, ", lhead=cluster_statuses");
      for (const auto& u : uses) {
        if (collapse && u.use == Use::writes && statusGroup_.count(u.dir)) continue;
        edge(out, r, u.node, u.use);
      }
    }
    out << "}\n";
  }

  const Chassis& c_;
  bool full_;
  std::size_t intfLimit_;
  std::vector<Node> nodes_;  // directories
  Index dirIndex_, reactorIndex_;
  std::map<const Orv::Entity*, std::size_t> dirs_;
  std::map<const Orv::Entity*, std::pair<std::string, std::string>> intfCounterDirs_;
  std::set<const Orv::Entity*> statusGroup_;
  std::vector<Node> reactors_;
  std::vector<std::pair<std::string, std::string>> owned_;  // parent, child reactor
  std::vector<std::pair<std::string, std::string>> holds_;  // directory keys: parent, child
  // Keyed by reactor id, the same string that owned_ holds and the edges print.
  std::map<std::string, std::vector<Use1>> uses_;
};

}  // namespace

void writeDot(const Chassis& c, std::ostream& out, DotDetail detail, std::size_t intfLimit) {
  Picture(c, detail, intfLimit).draw(out);
}

std::string svgRendererMissing(const std::string& program) {
  return "korvo-sim: --svg needs Graphviz's " + program +
         ", which is not installed; write the picture with --dot FILE and render it where "
         "Graphviz is (dot -Tsvg FILE > picture.svg)\n";
}

bool renderSvg(const std::string& dot, const std::string& file, std::ostream& err,
               const char* program) {
  // The picture goes through a temporary file, so that a renderer that stops
  // early cannot break a pipe under us.
  std::string tmp = (std::filesystem::temp_directory_path() / "korvo-sim-XXXXXX").string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    err << "korvo-sim: cannot create a temporary file for " << program << '\n';
    return false;
  }
  const bool written = ::write(fd, dot.data(), dot.size()) == static_cast<ssize_t>(dot.size());
  ::close(fd);
  struct Remove {
    const std::string& path;
    ~Remove() { std::remove(path.c_str()); }
  } remove{tmp};
  if (!written) {
    err << "korvo-sim: cannot write the temporary file " << tmp << '\n';
    return false;
  }
  std::string a0 = program, a1 = "-Tsvg", a2 = "-o", a3 = file;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), tmp.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (spawned == ENOENT) {
    err << svgRendererMissing(program);
    return false;
  }
  if (spawned != 0) {
    err << "korvo-sim: cannot run " << program << ": " << std::strerror(spawned) << '\n';
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ec;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::filesystem::file_size(file, ec) == 0 ||
      ec) {
    err << "korvo-sim: " << program << " did not render " << file << '\n';
    return false;
  }
  return true;
}

}  // namespace KorvoSim
