/*
 * Reads a dialog information document into entities and one record per dialog. ParseXML() handles
 * the root and the attributes of each dialog, then ReadDialogChildren() sends the child elements
 * to ReadLocal(), ReadRemote() or a word table. The helpers share one reader, so each must leave
 * it at the level where it found it. Extension numbers come either inside an address text or as a
 * separate attribute, and both forms end in extractKvext(). Dialogs gather in a local list and
 * join m_Dialogs only once the whole body has been read.
 */
#include "message/sipevents/DialogStateEvent.h"

#include "core/Markup.h"
#include "core/TokenizedString.h"

namespace SipEvents {

const SWord kDialogDirections[2] = {{L"initiator", 1}, {L"recipient", 2}};
const SWord kDialogStates[4] = {{L"trying", 1}, {L"early", 2}, {L"confirmed", 3}, {L"terminated", 4}};
const SWord kDialogHoldStates[3] = {{L"held", 1}, {L"soft-held", 2}, {L"not-held", 3}};
// The numbers skip 3. The fallback 0 used in the lookup is the same value as eAlertInternal, so a
// missing or unlisted word reads as internal.
const SWord kDialogAlertInfos[5] = {
    {L"internal", eAlertInternal}, {L"external", eAlertExternal}, {L"priority", eAlertPriority},
    {L"intercom", eAlertIntercom}, {L"no-ring", eAlertNoRing},
};

// Splits the text at blanks: pieces without "kvext=" form the address, and the last one with it
// gives the extension. For example, sip:1000@host kvext="2000" gives the base sip:1000@host and
// the extension 2000. Text lacking either "@" or "kvext=" comes back unchanged.
Utils::CStringW CDialogUser::extractKvext(const Utils::CStringW& address)
{
    if (address.Find(L"@") < 0 || address.Find(L"kvext=") < 0)
        return address;
    Utils::CArray<Utils::CStringW> pieces = Utils::CTokenizedString(address, L" ").GetTokens();
    Utils::CStringW base;
    Utils::CStringW extension;
    for (unsigned int i = 0; i < pieces.GetSize(); ++i) {
        Utils::CStringW piece = pieces[i];
        if (piece.Find(L"kvext=") < 0) {
            // Pieces that were parted by blanks are joined again with semicolons, as URI
            // parameters are.
            if (!base.IsEmpty())
                base += L";";
            base += piece;
            continue;
        }
        Utils::CStringW value = piece.Right(L"kvext=");
        Utils::CStringW quoted = value.ExtractData(L'"', L'"');
        // The value may come with or without quotes; WithKvext() below adds it without any.
        if (!quoted.IsEmpty())
            extension = quoted;
        else
            extension = value;
    }
    return ReplaceUserPart(base, extension);
}

namespace {

// The address with the extension of an attribute as its user part; an address without a user part
// stays as it is rather than carrying the parameter text along.
Utils::CStringW WithKvext(const Utils::CStringW& address, const Utils::CStringW& kvext)
{
    if (address.Find(L"@") < 0)
        return address;
    return CDialogUser::extractKvext(address + L" kvext=" + kvext);
}

// Leaves the user's display name and identity as they were when there is no "identity" child.
void ReadIdentity(XML::CMarkup& xml, CDialogUser& user)
{
    if (xml.FindChildElem(L"identity")) {
        user.m_sDisplay = DecodeDisplayText(xml.GetChildAttrib(L"display"));
        user.m_sIdentity = CDialogUser::extractKvext(xml.GetChildData());
    }
}

// The extension for the local target sits inside the uri text itself, so it goes straight through
// extractKvext(). Without a target the line number stays at its default of -1.
void ReadLocal(XML::CMarkup& xml, CDialogUser& user)
{
    ReadIdentity(xml, user);
    if (!xml.FindChildElem(L"target"))
        return;
    user.m_sTarget = CDialogUser::extractKvext(xml.GetChildAttrib(L"uri"));
    // The parameters are children of "target", so the reader steps into it to reach them. The
    // break below still passes through OutOfElem(), which the loop in ReadDialogChildren() relies
    // on to find the next sibling.
    xml.IntoElem();
    while (xml.FindChildElem(L"param")) {
        if (xml.GetChildAttrib(L"pname") == L"+kelvane-zj-line") {
            user.m_nLine = LeadingInt(xml.GetChildAttrib(L"pval"));
            break;
        }
    }
    xml.OutOfElem();
}

// Here the extension is an attribute of its own beside the uri, and the target is rewritten only
// when that attribute has text.
void ReadRemote(XML::CMarkup& xml, CDialogUser& user)
{
    ReadIdentity(xml, user);
    if (!xml.FindChildElem(L"target"))
        return;
    user.m_sTarget = xml.GetChildAttrib(L"uri");
    Utils::CStringW kvext = xml.GetChildAttrib(L"kvext");
    if (!kvext.IsEmpty())
        user.m_sTarget = WithKvext(user.m_sTarget, kvext);
}

// The children of a dialog in whatever order they come (writers differ: some put "remote" before
// "local"); the first of each name counts.
void ReadDialogChildren(XML::CMarkup& xml, CDialogInfo& dialog)
{
    // One flag per name, set on first sight, so a repeated element matches no branch and is
    // skipped.
    bool state = false, hold = false, alert = false, local = false, remote = false;
    xml.IntoElem();
    while (xml.FindElem()) {
        const Utils::CStringW name = xml.GetTagName();
        if (name == L"state" && !state) {
            state = true;
            dialog.m_nState = MakeWordTable(kDialogStates).Lookup(xml.GetData(), 0);
        } else if (name == L"kv:hold-state" && !hold) {
            hold = true;
            dialog.m_nHoldState = MakeWordTable(kDialogHoldStates).Lookup(xml.GetData(), 0);
        } else if (name == L"kv:alert-info" && !alert) {
            alert = true;
            dialog.m_nAlertInfo = static_cast<eDialogAlertInfo>(MakeWordTable(kDialogAlertInfos).Lookup(xml.GetData(), 0));
        } else if (name == L"local" && !local) {
            local = true;
            ReadLocal(xml, dialog.m_Local);
        } else if (name == L"remote" && !remote) {
            remote = true;
            ReadRemote(xml, dialog.m_Remote);
        }
    }
    xml.OutOfElem();
}

} // namespace

bool CDialogStateEvent::ParseXML(Utils::CStringW body)
{
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        SetLastError(ReaderError(xml), nullptr);
        return false;
    }
    if (!xml.FindElem(L"dialog-info")) {
        SetLastError(L"\"dialog-info\" Element not found in XML\n %ls", body);
        return false;
    }
    // Anything but "full", a missing attribute included, counts as 1.
    m_nDocumentState = xml.GetAttrib(L"state") == L"full" ? 0 : 1;
    Utils::CStringW entity = xml.GetAttrib(L"entity");
    // The address as sent is added first and the form with the extension second, so a body can add
    // two entities for the same party.
    m_Entities.Add(entity);
    Utils::CStringW kvext = xml.GetAttrib(L"kvext");
    if (!kvext.IsEmpty())
        m_Entities.Add(WithKvext(entity, kvext));

    // Read into a list of our own, so that a refused body yields no dialog at all.
    Utils::CArray<CDialogInfo> dialogs;
    // Counts dialogs, one Take() for each, before any of the dialog is read.
    CRecordBudget budget;
    xml.IntoElem();
    while (xml.FindElem(L"dialog")) {
        if (!budget.Take()) {
            SetLastError(kTooManyRecordsError, body);
            LogTooManyRecords(L"CDialogStateEvent::ParseXML");
            return false;
        }
        CDialogInfo dialog;
        dialog.m_sId = xml.GetAttrib(L"id");
        dialog.m_sCallId = xml.GetAttrib(L"call-id");
        dialog.m_sLocalTag = xml.GetAttrib(L"local-tag");
        dialog.m_sRemoteTag = xml.GetAttrib(L"remote-tag");
        dialog.m_nDirection = MakeWordTable(kDialogDirections).Lookup(xml.GetAttrib(L"direction"), 0);
        ReadDialogChildren(xml, dialog);
        dialogs.Add(dialog);
    }
    // Appends, so dialogs from bodies parsed earlier with this event remain.
    m_Dialogs += dialogs;
    return true;
}

} // namespace SipEvents
