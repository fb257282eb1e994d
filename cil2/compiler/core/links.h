// Links of the doubly linked instruction lists, IL and EU nodes alike.
#pragma once

template <typename T> void scLinkBefore(T *node, T *at)
{
    node->prev = at->prev;
    node->next = at;
    if (at->prev != nullptr)
        at->prev->next = node;
    at->prev = node;
}

template <typename T> void scLinkAfter(T *node, T *at)
{
    node->next = at->next;
    node->prev = at;
    if (at->next != nullptr)
        at->next->prev = node;
    at->next = node;
}

// Takes the node out of its list; its own links are cleared.
template <typename T> void scUnlinkNode(T *node)
{
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}
