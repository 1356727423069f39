#pragma once
// The ordered list of favourite persons, answered from memory and kept in a file. Views learn of
// its changes by the notifications below, whose object is the favourite's person (empty once the
// person is gone). Main thread only.

#include <string>
#include <vector>

#include "Client/Contacts/Favorite.h"
#include "Client/platform/Notifications.h"

namespace Client {

inline constexpr const char* kFavoritesAdded = Note::FavoritesAdded::name;
inline constexpr const char* kFavoriteRemoved = Note::FavoriteRemoved::name;
inline constexpr const char* kFavoriteMoved = Note::FavoriteMoved::name;

class FavoritesGateway {
public:
    virtual ~FavoritesGateway() = default;
    // Appends the favourite unless its person is listed already.
    virtual void create(const Favorite& favorite) = 0;
    virtual void remove(const Favorite& favorite) = 0;
    // Both indexes valid; `to` counts in the list without the moved favourite.
    virtual void moveFavoriteAtIndex(int from, int to) = 0;
    virtual unsigned count() const = 0;
    // The live list itself; callers copy what they keep.
    virtual const std::vector<Favorite>& findAllFavorites() const = 0;
    // Null for an index outside the list.
    virtual const Favorite* findFavoriteByIndex(int index) const = 0;
    // The unique ID exactly as listed.
    virtual bool verifyIfExists(const Favorite& favorite) const = 0;
    // The first listed favourite whose unique ID equals the given one regardless of case, or -1.
    virtual int indexOfFavorite(const Favorite& favorite) const = 0;
};

} // namespace Client
