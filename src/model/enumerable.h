#pragma once

#include <QList>

// A kind of value whose members are listed by one operation, run once per process: values() gives
// the same list to every caller on every thread, filled by enumerate() on the first call.
//
//     class Genres : public Enumerable<Genres, QString>
//     {
//     protected:
//         QList<QString> enumerate() const override { return {...}; }
//     };
template <typename Derived, typename T> class Enumerable
{
public:
    virtual ~Enumerable() = default;

    const QList<T> &values() const
    {
        // One list per enumerating class; a function-local static is made once, also when several
        // threads ask at the same moment.
        static const QList<T> s_values = enumerate();
        return s_values;
    }

protected:
    virtual QList<T> enumerate() const = 0;
};
