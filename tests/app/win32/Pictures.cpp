/*
 * Copies a rectangle of the screen into a memory bitmap with GDI, frames the requested boxes on
 * the copy, and encodes it as PNG. SaveScreen goes through SaveScreenPart, which owns the GDI
 * objects and lends the bitmap to SaveBitmap for the WIC work. Failures of the COM and WIC calls
 * come back as false.
 */
#include "Pictures.h"

// The imaging component's class and format ids are defined here, once.
#include <initguid.h>
#include <wincodec.h>

#include "win32_text.h"

namespace lumara::win32 {
namespace {

// A COM interface pointer, released when it goes.
template <typename Interface>
class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() {
        if (m_pointer != nullptr) {
            m_pointer->Release();
        }
    }
    // A copy would release the same reference twice.
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    Interface* operator->() const { return m_pointer; }
    Interface* get() const { return m_pointer; }
    // For a call that fills the pointer in; it must still be null, since a held interface would be
    // overwritten without a Release.
    Interface** out() { return &m_pointer; }
    void** outVoid() { return reinterpret_cast<void**>(&m_pointer); }

private:
    Interface* m_pointer = nullptr;
};

bool SaveBitmap(HBITMAP bitmap, int width, int height, const std::string& path) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The inner block makes the destructors release every interface before CoUninitialize.
    bool saved = false;
    {
        TComPtr<IWICImagingFactory> factory;
        TComPtr<IWICBitmap> source;
        TComPtr<IWICStream> stream;
        TComPtr<IWICBitmapEncoder> encoder;
        TComPtr<IWICBitmapFrameEncode> frame;
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        const std::wstring file = WideFromUtf8(path);
        // Each && stops at the first failure, so no interface is used before the call that fills
        // it in has succeeded. The frame must be committed before its encoder.
        saved =
            SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, factory.outVoid())) &&
            SUCCEEDED(factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha,
                                                       source.out())) &&
            SUCCEEDED(factory->CreateStream(stream.out())) &&
            SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) &&
            SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(frame.out(), nullptr)) &&
            SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
            SUCCEEDED(frame->SetPixelFormat(&format)) &&
            SUCCEEDED(frame->WriteSource(source.get(), nullptr)) && SUCCEEDED(frame->Commit()) &&
            SUCCEEDED(encoder->Commit());
    }
    // S_FALSE (already initialized on this thread) counts too and needs its own CoUninitialize; a
    // failed call must not be balanced.
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return saved;
}

}  // namespace

bool SaveScreenPart(const RECT& part, const std::string& path, const std::vector<RECT>& outlined) {
    const int width = part.right - part.left;
    const int height = part.bottom - part.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    // Made from the screen DC: a new memory DC holds a monochrome bitmap, and one compatible with
    // it would lose the colours.
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, part.left, part.top, SRCCOPY);
    // Taken by value, as it is shifted to the bitmap's origin: with part at (100, 50), a box at
    // (120, 80) is framed at (20, 30).
    for (RECT line : outlined) {
        ::OffsetRect(&line, -part.left, -part.top);
        ::FrameRect(memory, &line, ::GetSysColorBrush(COLOR_3DDKSHADOW));
    }
    ::SelectObject(memory, old);
    // The bitmap is already out of the memory DC, as reading its bits and deleting it require.
    const bool saved = SaveBitmap(bitmap, width, height, path);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return saved;
}

bool SaveScreen(const std::string& path) {
    // These metrics measure the primary display, whose top left corner is (0, 0).
    return SaveScreenPart({0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)},
                          path);
}

}  // namespace lumara::win32
