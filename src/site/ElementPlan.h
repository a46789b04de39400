#pragma once
// What reading a page decided for each element that the walk has work on: its link slots
// resolved, taken apart and sorted into their cases, with the local file of each one that is a
// file of the page; its style text. The scan makes it while it asks for the files ahead, and the
// walk reads it, so that no link is resolved or classified twice. What depends on when the walk
// runs (whether a link leads to a listed page now, what a file's query makes of its name, which
// files arrived, the sheet names) is the walk's.
#include "site/LinkParts.h"
#include "site/LocalNames.h"
#include "site/MirrorRules.h"

#include <QString>

#include <exception>
#include <vector>

namespace sm {

// The first case of the generic link rule that applies.
enum class LinkCase { Cgi, ListedPage, Download, Script, Plain };

// One srcset candidate of a slot.
struct CandidatePlan {
    enum class State {
        Kept,       // a URL of another scheme: left as it is
        Unresolved, // no link the rule resolves: the slot is not all local
        Resolved,
    } state = State::Kept;
    LinkParts parts;
    LocalFile taken; // Resolved: the file the rule takes it as, or why none
};

// One link slot of an element.
struct SlotPlan {
    const LinkSlot* slot = nullptr; // from LinkSlotsOf, which keeps its lists for the run
    enum class State {
        Left,     // empty, another scheme, or nothing the rule resolves: the slot is left alone
        Resolved, // parts, the case and (for a download) the local file are known
        Failed,   // taking it apart threw: the walk writes parts.link and fails the element
    } state = State::Left;
    LinkParts parts;
    // Resolved: the case as the page list stood when the page was read. The list only grows,
    // so the walk looks again only whether the link now leads to a listed page.
    LinkCase scanned = LinkCase::Plain;
    // Download: the file, whether it is a style sheet.
    LocalFile local;
    bool sheet = false;
    // SrcSet: the candidates as parsed, each with its plan (a blank list is Left). When it
    // failed, it failed at candidate candidates.size(), after the ones before it.
    std::vector<SrcSetCandidate> srcSet;
    std::vector<CandidatePlan> candidates;
    // Failed: what was thrown. A URL slot whose link was resolved before has parts.link, which
    // the walk writes; one that failed earlier leaves the attribute as it was.
    std::exception_ptr failure;
};

// One element with work for the walk.
struct ElementPlan {
    int index = -1; // in the document's element collection
    QString tag;
    std::vector<SlotPlan> linkSlots;
    // What reading the element threw, where a slot's own failure does not hold it: in
    // LinkSlotsOf (no slot planned), or after the slots, reading its style (failedAtStyle).
    // The walk meets the same error at the same point.
    std::exception_ptr failure;
    bool failedAtStyle = false;
    // The style attribute's text, or a <style> block's.
    enum class Style { None, Attribute, Block } style = Style::None;
    QString styleText;
};

} // namespace sm
