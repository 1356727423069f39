/*
 * Picks one of four editor classes by what the caller already has: a group, an existing person, a
 * name with a number, or a contact of the contact model. The functions keep no state and give up
 * ownership of the screen through the unique_ptr. Both edit functions answer null when there is no
 * person to edit, so their callers must check the result.
 */
#include "Client/ContactsUI/ContactViewFactory.h"

#include "Client/ContactsUI/AddContactWithNameAndNumber.h"
#include "Client/ContactsUI/EditContactWithNameAndNumberViewController.h"

namespace Client {

std::unique_ptr<ContactView> ContactViewFactory::viewToAddContactToGroup(const ContactEditorEnvironment& environment,
                                                                         ABGroupRef group)
{
    return std::make_unique<AddContact>(environment, std::move(group));
}

std::unique_ptr<ContactView> ContactViewFactory::viewToEditPerson(const ContactEditorEnvironment& environment,
                                                                  ABPersonRef person, bool allowDeleteContact)
{
    // EditContact reads the person's phone numbers in its constructor, so a null reference has to
    // be stopped before the editor is built.
    if (!person)
        return nullptr;
    return std::make_unique<EditContact>(environment, std::move(person), allowDeleteContact);
}

std::unique_ptr<ContactView> ContactViewFactory::viewToAddContactWithName(const ContactEditorEnvironment& environment,
                                                                          std::string name, std::string number)
{
    return std::make_unique<AddContactWithNameAndNumber>(environment, std::move(name), std::move(number));
}

std::unique_ptr<ContactView> ContactViewFactory::viewToEditPerson(const ContactEditorEnvironment& environment,
                                                                  ABPersonRef person, std::string name,
                                                                  std::string number, bool allowDeleteContact,
                                                                  WJViewController* returnTo)
{
    if (!person)
        return nullptr;
    auto editor = std::make_unique<EditContactWithNameAndNumberViewController>(
        environment, std::move(person), std::move(name), std::move(number), allowDeleteContact);
    editor->setReturnScreen(returnTo);
    return editor;
}

std::unique_ptr<ContactView> ContactViewFactory::viewToAddContact(const ContactEditorEnvironment& environment,
                                                                  std::shared_ptr<Contact> contact)
{
    // Without a contact the user still gets a form, with name and number empty, where the edit
    // functions would answer null.
    if (!contact)
        return viewToAddContactWithName(environment, "", "");
    return std::make_unique<AddContactWithNameAndNumber>(environment, std::move(contact));
}

} // namespace Client
