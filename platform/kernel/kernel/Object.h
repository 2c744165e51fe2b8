// Object: the named base of every kernel-library class, with an optional
// error handler that hears why an operation failed.
#pragma once

class Object;

class Error_Handler {
public:
    virtual ~Error_Handler() = default;
    // text is complete, never a format.
    virtual void Error(const Object* source, int code, const char* text) = 0;
};

class Object {
public:
    explicit Object(const char* className = "Object");
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual const char* GetName() const;
    virtual bool IsValid() const;
    virtual bool IsInheritedFrom(const char* className) const;
    virtual void Set_Error_Handler(Error_Handler* handler);

    // Ends an object obtained from a kernel or driver-loader factory; null is
    // ignored.
    static void Destruct(Object* object);

protected:
    virtual ~Object();

    // Each class of a chain adds its name, so IsInheritedFrom can answer.
    void AddClassName(const char* className);
    Error_Handler* GetErrorHandler() const { return m_pErrorHandler; }
    // Formats the text and hands it to the error handler, if any.
    void ReportError(int code, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    struct ClassChain;
    // The class names of the chain, shared by every object built the same
    // way: a list per object would cost each connection several of them.
    const ClassChain* m_pChain = nullptr;
    // Kept as given; it must outlive the object (a literal).
    const char* m_pName = "Object";
    Error_Handler* m_pErrorHandler = nullptr;
    unsigned m_nMagic;
    bool m_bNameGiven;
};
